#!/usr/bin/env bash
# Fails when a source folder includes a header of a folder it does not build
# on: each folder under src/ is one library, and a folder may include only its
# own headers and those of the libraries its library depends on (directly or
# through others), so a lower layer never reaches up into a higher one.
#   check_layers.sh <layer map> <source root>
# The layer map is written by CMake (build/layers.txt), one library a line:
#   <target> <folder>[,<folder>...] [<dependency>[,<dependency>...]]
# Folders that are no library (the driver, the setup program) may include
# anything; includes of folders that are no library are not checked.
set -euo pipefail
map=$1
root=$2

declare -A folder_target deps reach
while read -r target folders deplist; do
  [[ -n $target ]] || continue
  IFS=, read -ra list <<<"$folders"
  for f in "${list[@]}"; do folder_target[$f]=$target; done
  deps[$target]=${deplist:-}
done <"$map"

# The libraries a library builds on, itself included.
closure() {
  local target=$1 dep
  [[ -n ${reach[$target]+set} ]] && return
  reach[$target]=" $target "
  IFS=, read -ra list <<<"${deps[$target]}"
  for dep in "${list[@]}"; do
    [[ -n $dep ]] || continue
    closure "$dep"
    reach[$target]+="${reach[$dep]} "
  done
}

failures=0
for folder in "${!folder_target[@]}"; do
  target=${folder_target[$folder]}
  closure "$target"
  [[ -d $root/$folder ]] || continue
  while IFS=: read -r file _ include; do
    included=${include#*\"}
    included=${included%\"*}
    dir=${included%/*}
    [[ $dir != "$included" ]] || continue
    other=${folder_target[$dir]:-}
    [[ -n $other ]] || continue
    if [[ ${reach[$target]} != *" $other "* ]]; then
      echo "${file#"$root"/}: includes $included, but $folder ($target) does not build on $dir ($other)" >&2
      failures=$((failures + 1))
    fi
  done < <(find "$root/$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
             xargs -0 -r grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true)
done
if ((failures)); then
  echo "$failures include(s) reach into a higher layer" >&2
  exit 1
fi
echo "every include stays within its folder's layers (${#folder_target[@]} folders)"
