#!/usr/bin/env bash
# Real-time cost of streaming: media_server plays the tone in real time on
# 2048-byte buffers (256 stereo frames, 5.8 ms each) for SECONDS, to each
# output in turn: null, a private PulseAudio server's null sink and a
# private PipeWire daemon's null sink (both started for the run by
# build/bin/with_audio_server), once on an idle machine and once while every
# core runs a busy loop. Prints the CPU time of the whole process as a share
# of one core, and from the server's summary line the late buffers, the
# frames lost and the underruns the audio server reported; the share is
# given for the whole run and for the steady stream alone, read from /proc
# between 5 s after the start and 5 s before the end.
# Goals: at most 1% of one core, no late buffer and nothing lost, in every run.
#
#   bench/realtime_cpu.sh [BUILD_DIR] [SECONDS] [OUTPUTS]
#
# OUTPUTS is a comma-separated list of null, pulse and pipewire (default:
# all three).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
[ "$seconds" -ge 15 ] || { echo "SECONDS must be at least 15" >&2; exit 1; }
outputs=${3:-null,pulse,pipewire}
server="$build/bin/media_server"
[ -x "$server" ] || { echo "no $server: build the release tree first" >&2; exit 1; }
with_server="$build/bin/with_audio_server"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }

tmp=$(mktemp -d)
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${load_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  load_pids=()
}
trap 'stop_load; rm -rf "$tmp"' EXIT

# One busy loop per core, each ended by timeout even if this script dies.
start_load() {
  local cores i
  cores=$(nproc)
  for i in $(seq "$cores"); do
    timeout $((seconds + 30)) sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
}

# CPU seconds (user + system) of a process so far, from /proc.
cpu_of() {
  local fields
  read -r -a fields <<<"$(sed -E 's/^.*\) //' "/proc/$1/stat")"
  awk "BEGIN{print (${fields[11]} + ${fields[12]}) / $(getconf CLK_TCK)}"
}

run() {
  local name=$1 output=$2 timer pid window=$((seconds - 10)) before after
  /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" \
    "$server" --output "$output" --seconds "$seconds" --buffer-bytes 2048 \
    --socket "$tmp/socket" >/dev/null 2>"$tmp/err" &
  timer=$!
  # The steady state: from 5 s in to 5 s before the end, past the start-up
  # (loading the image, the connection) and the take-down.
  sleep 5
  pid=$(pgrep -P "$timer")
  before=$(cpu_of "$pid")
  sleep "$window"
  after=$(cpu_of "$pid")
  wait "$timer" || { echo "$name: media_server failed:" >&2; cat "$tmp/err" >&2; return 1; }
  steady=$(awk "BEGIN{print 100 * ($after - $before) / $window}")
  read -r wall user sys kib <"$tmp/time"
  summary=$(grep -E '^media_server: [0-9]+ frames in' "$tmp/err" || true)
  [ -n "$summary" ] || { echo "$name: no summary line:" >&2; cat "$tmp/err" >&2; return 1; }
  late=$(sed -E 's/.* buffers, ([0-9]+) late,.*/\1/' <<<"$summary")
  buffers=$(sed -E 's/.* frames in ([0-9]+) buffers.*/\1/' <<<"$summary")
  lost=0
  underruns=0
  if ! grep -q "nothing lost" <<<"$summary"; then
    lost=$(sed -E 's/.* lost ([0-9]+) frames?.*/\1/' <<<"$summary")
    # The underruns are named only when there were some.
    if grep -qE ', [0-9]+ underruns? of the audio server' <<<"$summary"; then
      underruns=$(sed -E 's/.*, ([0-9]+) underruns? of the audio server.*/\1/' <<<"$summary")
    fi
  fi
  printf "%-9s %-15s wall %6.2f s  cpu %6.3f s = %5.2f%% of one core (streaming alone %5.2f%%)  %6d buffers  %d late  %d frames lost  %d underruns  peak %5.1f MiB\n" \
    "${output%%:*}" "$name" "$wall" "$(awk "BEGIN{print $user + $sys}")" \
    "$(awk "BEGIN{print 100 * ($user + $sys) / $wall}")" "$steady" "$buffers" "$late" "$lost" \
    "$underruns" "$(awk "BEGIN{print $kib / 1024}")"
}

# Both runs of one output; a server's runs share one private server.
run_pair() {
  run "idle" "$1"
  start_load
  run "all cores busy" "$1"
  stop_load
}

if [ "${ORVALIN_BENCH_INNER:-}" != "" ]; then
  run_pair "$ORVALIN_BENCH_INNER"
  exit 0
fi

echo "$seconds s in real time, 2048-byte buffers, $(nproc) cores"
IFS=, read -r -a wanted <<<"$outputs"
for output in "${wanted[@]}"; do
  case "$output" in
    null) run_pair null ;;
    pulse | pipewire)
      [ -x "$with_server" ] || { echo "no $with_server: build the release tree first" >&2; exit 1; }
      ORVALIN_BENCH_INNER="$output:orvalin_test" "$with_server" "$output" \
        bash "$0" "$build" "$seconds" ;;
    *) echo "unknown output: $output" >&2; exit 1 ;;
  esac
done
