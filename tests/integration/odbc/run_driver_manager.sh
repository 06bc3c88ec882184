#!/usr/bin/env bash
# Registers the driver for unixODBC or iODBC through temporary ini files (never
# the system's) and runs the managers' own tools and a test program against it.
#   run_driver_manager.sh unixodbc <driver.so> <dm_check>
#   run_driver_manager.sh iodbc    <driver.so> <dm_check>
#   run_driver_manager.sh exports  <driver.so> <exports.map>
set -euo pipefail

mode=$1
driver=$(readlink -f "$2")
third=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ $mode == exports ]]; then
  # The library exports exactly the names of the export list.
  want=$(grep -oE '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;' "$third" | tr -d ' ;\t' | sort)
  have=$(nm -D --defined-only "$driver" | awk '{print $3}' | sed 's/@.*//' | sort)
  [[ $(wc -l <<<"$want") -eq 90 ]] || fail "export list holds $(wc -l <<<"$want") names, not 90"
  if [[ "$want" != "$have" ]]; then
    diff <(echo "$want") <(echo "$have") >&2 || true
    fail "exported symbols differ from the export list"
  fi
  echo "exports: 90 entry points (59 wide, 31 ANSI), nothing else"
  exit 0
fi

dm_check=$(readlink -f "$third")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat >"$dir/odbcinst.ini" <<INI
[Ombrix Test Driver]
Description=Ombrix ODBC driver for MySQL (test registration)
Driver=$driver
Setup=$driver
INI
cat >"$dir/odbc.ini" <<INI
[ombrix_test]
Driver=Ombrix Test Driver
Description=test data source
Server=127.0.0.1
Port=9
StringTypes=Ansi
ODBC Behavior=2
INI

export ODBCSYSINI=/ ODBCINSTINI="$dir/odbcinst.ini" ODBCINI="$dir/odbc.ini"
export SYSODBCINSTINI="$dir/odbcinst.ini" SYSODBCINI="$dir/odbc.ini"

expect_in() {  # <what> <output> <text>...
  local what=$1 out=$2
  shift 2
  for t in "$@"; do
    grep -qF -- "$t" <<<"$out" || { echo "$out" >&2; fail "$what: output lacks '$t'"; }
  done
}

connstr="DRIVER={Ombrix Test Driver};SERVER=127.0.0.1;PORT=9"
# Nothing listens on port 9: the driver's own connect failure.
message="[Ombrix][ODBC][MySQL]Cannot connect to server on host '127.0.0.1'"

case $mode in
  unixodbc)
    out=$(isql -v ombrix_test </dev/null 2>&1 || true)
    echo "$out"
    expect_in "isql" "$out" "08001" "$message"
    out=$(iusql -v ";$connstr" </dev/null 2>&1 || true)
    echo "$out"
    expect_in "iusql" "$out" "$message"
    "$dm_check" ombrix_test "$connstr"
    ;;
  iodbc)
    out=$(iodbctest "DSN=ombrix_test" </dev/null 2>&1 || true)
    echo "$out"
    expect_in "iodbctest (DSN)" "$out" "08001" "$message"
    out=$(iodbctest "$connstr" </dev/null 2>&1 || true)
    echo "$out"
    expect_in "iodbctest (DRIVER)" "$out" "08001" "$message"
    "$dm_check" ombrix_test "$connstr"
    ;;
  *) fail "unknown mode $mode" ;;
esac

# SQLConfigDataSource reaches the driver's ConfigDSN, which writes nothing:
# it fails with an installer error that says how data sources are written.
installer=libodbcinst.so.2
[[ $mode == iodbc ]] && installer=libiodbcinst.so.2
out=$(/usr/bin/python3 - "$installer" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
ok = lib.SQLConfigDataSource(None, 1, b"Ombrix Test Driver", b"DSN=ombrix_new\0\0")
print("SQLConfigDataSource:", ok)
for i in range(1, 9):
    code, msg, n = ctypes.c_uint32(0), ctypes.create_string_buffer(1024), ctypes.c_uint16(0)
    r = lib.SQLInstallerError(ctypes.c_uint16(i), ctypes.byref(code), msg, ctypes.c_uint16(1024), ctypes.byref(n))
    if r != 0 and r != 1:
        break
    print(code.value, msg.value.decode(errors="replace"))
PY
)
echo "$out"
expect_in "SQLConfigDataSource" "$out" "SQLConfigDataSource: 0" "writes no data sources through the installer"
echo "$mode: passed"
