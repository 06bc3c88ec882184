#!/usr/bin/env bash
# Lost connections and time-outs through unixODBC (dm_lostconn.c), against a
# throwaway MariaDB of this test's own: the program stops and kills that
# server, so the harness's shared server is never touched. With a third
# argument, the same program built for iODBC first runs the cases that leave
# the server running.
#   run_lostconn.sh <driver.so> <dm_lostconn program> [<its iODBC build>]
# Exit code 77 (skip) when the environment forbids a server.
set -euo pipefail
driver=$(readlink -f "$1")
program=$(readlink -f "$2")
iodbc_program=${3:+$(readlink -f "$3")}
root=$(cd "$(dirname "$0")/../../.." && pwd)

dir=$(mktemp -d)
envfile=$dir/mariadb.env
cleanup() {
  # A stopped server is resumed so that it can be stopped.
  if [[ -f $envfile ]]; then
    pid=$(sed -n "s/^OMBRIX_MYSQL_PID='\([0-9]*\)'.*/\1/p" "$envfile")
    [[ -n $pid ]] && kill -CONT "$pid" 2>/dev/null || true
    bash "$root/scripts/mariadb.sh" stop "$envfile" >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

bash "$root/scripts/mariadb.sh" start "$envfile" >/dev/null
# shellcheck disable=SC1090
source "$envfile"
if [[ -n ${OMBRIX_MYSQL_UNAVAILABLE:-} ]]; then
  [[ ${CI:-} == true ]] && { echo "FAIL: MariaDB unavailable: $OMBRIX_MYSQL_UNAVAILABLE" >&2; exit 1; }
  echo "SKIP: MariaDB unavailable: $OMBRIX_MYSQL_UNAVAILABLE"
  exit 77
fi

cat >"$dir/odbcinst.ini" <<INI
[Ombrix Lostconn Driver]
Description=Ombrix ODBC driver for MySQL (lost-connection test registration)
Driver=$driver
INI
: >"$dir/odbc.ini"
export ODBCSYSINI=/ ODBCINSTINI="$dir/odbcinst.ini" ODBCINI="$dir/odbc.ini"
export SYSODBCINSTINI="$dir/odbcinst.ini" SYSODBCINI="$dir/odbc.ini"

connstr="DRIVER={Ombrix Lostconn Driver};Server=$OMBRIX_MYSQL_HOST;Port=$OMBRIX_MYSQL_PORT;UID=$OMBRIX_MYSQL_USER;PWD={$OMBRIX_MYSQL_PASSWORD}"
status=0
if [[ -n $iodbc_program ]]; then
  echo "== through iODBC"
  "$iodbc_program" "$connstr" "$OMBRIX_MYSQL_DATABASE" "$OMBRIX_MYSQL_PID" kill-only || status=1
fi
echo "== through unixODBC"
"$program" "$connstr" "$OMBRIX_MYSQL_DATABASE" "$OMBRIX_MYSQL_PID" || status=1
exit $status
