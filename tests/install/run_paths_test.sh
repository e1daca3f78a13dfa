#!/usr/bin/env bash
# The built programs and libraries name no empty run path entry: the loader
# takes one for the current folder and looks there for every library, the
# C library's too, at each start.
#
#   run_paths_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v readelf >/dev/null || { echo "needs readelf (binutils)"; exit 77; }
failed=0
for file in "$build"/bin/media_server "$build"/bin/mediactl "$build"/bin/listres "$build"/lib/lib*.so; do
  [ -e "$file" ] || continue
  runpath=$(readelf -d "$file" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\2/p')
  case ":$runpath:" in
    *::*)
      echo "$file: run path '$runpath' has an empty entry"
      failed=1
      ;;
  esac
done
exit "$failed"
