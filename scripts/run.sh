#!/usr/bin/env bash
# Sets up and runs the main job on a new machine: installs what is missing,
# builds the driver, and shows what the build produced.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

echo
echo "Built libraries and programs:"
find "$build" -maxdepth 3 \( -name '*.a' -o -name '*.so' -o -name 'mysqlodbcsetup' -o -name 'test_*' \) -type f -printf '  %P\n' | sort
if [[ ! -f "$build/src/libombrixodbcmysql.so" ]]; then
  echo
  echo "The driver library is not built yet: the ODBC layer does not exist so far."
fi
