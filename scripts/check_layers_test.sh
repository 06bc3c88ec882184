#!/usr/bin/env bash
# Shows that the layer check refuses an include from a lower folder into a
# higher one and accepts the include downwards: a scratch source tree with one
# file of each, checked against the build's layer map.
#   check_layers_test.sh <layer map>
set -euo pipefail
map=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/odbc/api" "$tmp/odbc/mysql" "$tmp/runtime"
printf '#include "odbc/mysql/ODBC_MySQL.h"\n' >"$tmp/odbc/api/Upward.cpp"
printf '#include "runtime/NXTypes.h"\n' >"$tmp/odbc/api/Downward.cpp"
printf '#include "odbc/api/ODBC_Common.h"\n#include "runtime/Variant.h"\n' >"$tmp/odbc/mysql/Downward.cpp"
printf '  #  include "provider/NXAccess.h"\n' >"$tmp/runtime/Upward.h"

if bash "$here/check_layers.sh" "$map" "$tmp" 2>"$tmp/out"; then
  echo "FAIL: the check accepted includes into higher layers" >&2
  exit 1
fi
cat "$tmp/out"
status=0
for expected in "odbc/api/Upward.cpp: includes odbc/mysql/ODBC_MySQL.h" "runtime/Upward.h: includes provider/NXAccess.h" \
                "2 include(s) reach into a higher layer"; do
  grep -qF "$expected" "$tmp/out" || { echo "FAIL: not reported: $expected" >&2; status=1; }
done
if grep -q Downward "$tmp/out"; then
  echo "FAIL: an include into a lower layer was refused" >&2
  status=1
fi
exit $status
