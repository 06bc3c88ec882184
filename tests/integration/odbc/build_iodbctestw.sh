#!/usr/bin/env bash
# Builds iodbctestw, the wide-character variant of iODBC's test program, into
# a folder. Debian ships no iodbctestw binary, and libiodbc2-dev (which holds
# its source and iODBC's headers) conflicts with unixodbc-dev: the package is
# downloaded with apt and unpacked into the folder, never installed.
#   build_iodbctestw.sh <folder>
set -euo pipefail
out=$(readlink -f "$1")
[[ -x $out/iodbctestw ]] && exit 0
work=$out/libiodbc2-dev
rm -rf "$work"
mkdir -p "$work"
cd "$work"
if ! apt-get download libiodbc2-dev >/dev/null 2>&1; then
  echo "build_iodbctestw: libiodbc2-dev could not be downloaded" >&2
  [[ ${CI:-} == true ]] && exit 1
  exit 0
fi
dpkg-deb -x libiodbc2-dev_*.deb root
gunzip -c root/usr/share/doc/libiodbc2-dev/examples/iodbctest.c.gz >iodbctest.c
lib=
for candidate in /usr/lib/x86_64-linux-gnu/libiodbc.so.2 /usr/lib/libiodbc.so.2; do
  [[ -f $candidate ]] && { lib=$candidate; break; }
done
[[ -n $lib ]] || { echo "build_iodbctestw: libiodbc.so.2 is not installed" >&2; exit 1; }
cc -O1 -DUNICODE -I root/usr/include/iodbc -o "$out/iodbctestw" iodbctest.c "$lib"
echo "build_iodbctestw: built $out/iodbctestw"
