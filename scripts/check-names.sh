#!/usr/bin/env bash
# Holds the tree to the naming rule in .clang-tidy: functions and methods
# in PascalCase, private members with the `f` prefix, with the exceptions
# it lists. Needs the clang build's compilation database (scripts/build.sh
# fuzz). Prints each offending name and fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ ! -f build-fuzz/compile_commands.json ]; then
  echo "check-names: no build-fuzz/compile_commands.json (run scripts/build.sh fuzz)" >&2
  exit 1
fi
config=$(python3 -c 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(".clang-tidy"))))')
folders="(node|addon|harness|platform|resources|tests|bench)"
out=$(run-clang-tidy-14 -p build-fuzz -config="$config" -quiet -j "$(nproc)" \
  -header-filter="$root/$folders/" "$root/$folders/" 2>/dev/null |
  grep -E "warning: .*\[readability-identifier-naming\]" | sed "s/\x1b\[[0-9;]*m//g; s#$root/##; s#/\./#/#" | sort -u || true)
if [ -n "$out" ]; then
  echo "$out"
  echo "check-names: $(echo "$out" | wc -l) names do not follow .clang-tidy"
  exit 1
fi
echo "check-names: every function, method and private member follows .clang-tidy"
