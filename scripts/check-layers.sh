#!/usr/bin/env bash
# Holds the source tree to the platform's layering, written at the top of
# platform/CMakeLists.txt: every include of a platform header names its
# folder, and a folder includes only the folders it builds on. Prints one
# line per offending include and fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders that each part of the tree may include, as include prefixes.
allowed_for() {
  case "$1" in
    platform/kit/*.h) echo "kit" ;;
    platform/kit/*) echo "kit linux" ;;
    platform/linux/*) echo "kit linux" ;;
    platform/ipc/*) echo "kit linux ipc" ;;
    platform/outputs/*) echo "kit linux outputs" ;;
    platform/qt/*) echo "kit linux qt" ;;
    platform/tools/mediactl/*) echo "kit linux ipc tools/mediactl" ;;
    platform/server/*) echo "kit linux ipc outputs server" ;;
    node/* | addon/* | harness/*) echo "kit" ;;
    resources/*) echo "kit linux" ;;
    *) echo "kit linux ipc outputs qt tools/mediactl server" ;;
  esac
}

layers="kit linux ipc outputs qt tools/mediactl server"
# Every platform header's bare name, to catch an include without its folder.
bare_names=$(find platform -name '*.h' -printf '%f\n' | sort -u)

status=0
while IFS= read -r file; do
  allowed=$(allowed_for "$file")
  while IFS=: read -r line target; do
    case "$file:$target" in
      tests/*) ;;
      *:../* | *:*/../*)
        echo "$file:$line: \"$target\" climbs out of its folder; name the layer instead"
        status=1; continue ;;
    esac
    if [[ "$target" != */* ]]; then
      if grep -qxF "$target" <<<"$bare_names"; then
        echo "$file:$line: \"$target\" is a platform header; include it by its folder"
        status=1
      fi
      continue
    fi
    layer=""
    for l in $layers; do
      [[ "$target" == "$l/"* ]] && layer=$l
    done
    [ -n "$layer" ] || continue
    if [[ " $allowed " != *" $layer "* ]]; then
      echo "$file:$line: includes $layer/ (\"$target\"), which this folder may not include"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(git ls-files 'platform/*.h' 'platform/*.cpp' 'node/*.h' 'node/*.cpp' 'addon/*.h' 'addon/*.cpp' \
           'harness/*.h' 'harness/*.cpp' 'resources/*.h' 'resources/*.cpp' \
           'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')

if [ "$status" -ne 0 ]; then
  echo "check-layers: the includes above break the rule in platform/CMakeLists.txt" >&2
else
  echo "check-layers: every include keeps to its layer"
fi
exit "$status"
