#!/usr/bin/env bash
# Configures and builds one flavour of the tree: release (build/), asan
# (build-asan/: AddressSanitizer with UBSan) or tsan (build-tsan/).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DORVALIN_ASAN=ON) ;;
  tsan) dir=build-tsan; flags=(-DORVALIN_TSAN=ON) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
