#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz build (build-fuzz/, made by
# `scripts/build.sh fuzz`) from its checked-in corpus for a bounded time,
# all of them at once, and fails on any find: a crash, a leak, undefined
# behaviour or an input slower than the limit below.
#
# New inputs that reach new code go into build-fuzz/fuzz/NAME/, never into
# the tree. A find is left as build-fuzz/fuzz/NAME-crash-... (or -leak-,
# -timeout-); once it is fixed, copy it into tests/fuzz/corpus/NAME/, where
# every build replays it.
#
# FUZZ_SECONDS sets the time of each target, in seconds (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
out=build-fuzz/fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

shopt -s nullglob
fuzzers=(build-fuzz/bin/*_fuzzer)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz: no fuzzer in build-fuzz/bin; run scripts/build.sh fuzz first" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"
pids=()
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  corpus=tests/fuzz/corpus/$name
  mkdir -p "$out/$name"
  # Ten seconds of one input of a few kilobytes is a hang, however loaded
  # the machine.
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "$out/$name" "$corpus" >"$out/$name.log" 2>&1 &
  pids+=("$!")
done

failed=0
for i in "${!fuzzers[@]}"; do
  name=$(basename "${fuzzers[$i]}" _fuzzer)
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$name.log")
    found=$(find "$out/$name" -type f | wc -l)
    echo "fuzz: $name: $runs inputs in ${seconds} s ($speed a second), no find; $found new in the corpus of the run"
  else
    failed=1
    echo "fuzz: $name FOUND A FAULT; the input is in:" >&2
    ls "$out/$name"-* >&2 || true
    tail -n 60 "$out/$name.log" >&2
  fi
done
exit $failed
