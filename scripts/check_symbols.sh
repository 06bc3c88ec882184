#!/usr/bin/env bash
# Fails when two subsystem libraries define the same strong symbol: the
# driver links them all, and the linker would silently keep only one.
#   check_symbols.sh <library archive>...
set -euo pipefail
# A build of chosen targets (the sanitizer stage) has only some of them.
libs=()
for lib in "$@"; do
  [[ -f $lib ]] && libs+=("$lib")
done
((${#libs[@]})) || { echo "none of the libraries is built" >&2; exit 1; }
dups=$(for lib in "${libs[@]}"; do
  nm --defined-only -g "$lib" 2>/dev/null | awk -v lib="$(basename "$lib")" \
    '$2 ~ /^[TDBR]$/ {print $3, lib}'
done | sort | awk '{ if ($1 == prev) { print prevline; print } prev = $1; prevline = $0 }' | sort -u)
if [[ -n $dups ]]; then
  echo "symbols defined more than once:" >&2
  c++filt <<<"$dups" >&2
  exit 1
fi
echo "no symbol is defined twice in ${#libs[@]} libraries"
