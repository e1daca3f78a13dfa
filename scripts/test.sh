#!/usr/bin/env bash
# Checks that every include keeps to its layer, builds the four flavours,
# holds the sources to .clang-tidy (names and bug-finding checks), then runs
# every test: the whole suite on the release build, again under
# AddressSanitizer with UBSan and again built by clang, the threaded tests
# under ThreadSanitizer, then each fuzzer for a minute. Every build fails on any warning.
# Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/check-layers.sh
for flavour in release asan tsan fuzz; do
  scripts/build.sh "$flavour"
done
scripts/check-tidy.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp

# Tests against real audio servers (label audio) play on the machine's own
# clock: each gets one retry, and a retry shows in the log.
suite() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE audio "$@"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L audio --repeat until-pass:2 "$@"
}

echo "== release"
suite build
echo "== asan+ubsan"
suite build-asan
echo "== tsan (threaded tests)"
suite build-tsan -L threaded
echo "== clang"
suite build-fuzz
echo "== fuzz"
scripts/fuzz.sh
