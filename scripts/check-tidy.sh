#!/usr/bin/env bash
# Holds the tree to .clang-tidy: the naming rule (functions and methods in
# PascalCase, private members with the `f` prefix, with the exceptions it
# lists) and the bug-finding checks it enables. Needs the clang build's
# compilation database (scripts/build.sh fuzz). Prints each finding and
# fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ ! -f build-fuzz/compile_commands.json ]; then
  echo "check-tidy: no build-fuzz/compile_commands.json (run scripts/build.sh fuzz)" >&2
  exit 1
fi
config=$(python3 -c 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(".clang-tidy"))))')
folders="(node|addon|harness|platform|resources|tests|bench)"
out=$(run-clang-tidy-14 -p build-fuzz -config="$config" -quiet -j "${TIDY_JOBS:-$(nproc)}" \
  -header-filter="$root/$folders/" "$root/$folders/" 2>/dev/null |
  sed "s/\x1b\[[0-9;]*m//g" |
  grep -E "(warning|error): .*\[[a-z0-9.,-]+\]$" | sed "s#$root/##; s#/\./#/#" | sort -u || true)
if [ -n "$out" ]; then
  echo "$out"
  echo "check-tidy: $(echo "$out" | wc -l) findings of .clang-tidy"
  exit 1
fi
echo "check-tidy: no finding of .clang-tidy's checks, names included"
