#!/usr/bin/env bash
# Configures and builds one flavour of the tree: release (build/, built as
# packagers build it: CMAKE_BUILD_TYPE Release, -O3), asan
# (build-asan/: AddressSanitizer with UBSan), tsan (build-tsan/) or fuzz
# (build-fuzz/: the whole tree with clang, and the libFuzzer targets). Every
# flavour fails on any compiler warning.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release -DORVALIN_WERROR=ON) ;;
  asan) dir=build-asan; flags=(-DORVALIN_ASAN=ON -DORVALIN_WERROR=ON) ;;
  tsan) dir=build-tsan; flags=(-DORVALIN_TSAN=ON -DORVALIN_WERROR=ON) ;;
  fuzz) dir=build-fuzz
    flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVALIN_FUZZ=ON -DORVALIN_WERROR=ON) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
