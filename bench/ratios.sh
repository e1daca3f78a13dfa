#!/usr/bin/env bash
# The cost of a buffer, as ratios, in one invocation:
#  1. offline: the whole producer-to-output path per buffer against FillBuffer
#     alone, the median of five runs of build/bin/buffer_path_bench (goal: at
#     most 3);
#  2. real time: media_server's CPU seconds to the null output against those of
#     GStreamer's live audiotestsrc to a synchronised fakesink, both running at
#     the same time for SECONDS, at 64, 256 and 1024 frames a buffer (goal: at
#     most 0.25, with 0 late and 0 underruns), and with BUSY=1 once more while
#     every core runs a busy loop;
#  3. memory: peak resident size of a 600 s offline render and of the 256-frame
#     real-time run above (goal: at most 8 MiB each).
#
#   bench/ratios.sh [BUILD_DIR] [SECONDS]      (BUSY=1 adds the loaded runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
server="$build/bin/media_server"
bench="$build/bin/buffer_path_bench"
for f in "$server" "$bench"; do
  [ -x "$f" ] || { echo "no $f: build the release tree first" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }
command -v gst-launch-1.0 >/dev/null ||
  { echo "needs gst-launch-1.0 (Debian: gstreamer1.0-tools)" >&2; exit 1; }

tmp=$(mktemp -d)

# Nanoseconds that every thread of a process has run so far, from the
# scheduler's own count: /proc's user and system times tick in 10 ms, most of
# a window here.
ran_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d", n }'
}
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap 'stop_load; rm -rf "$tmp"' EXIT

# One busy loop per core, each ended by timeout even if this script dies.
start_load() {
  local i
  for i in $(seq "$(nproc)"); do
    timeout $((seconds + 30)) sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
}

echo "== offline: path per buffer against FillBuffer (goal <= 3)"
# The median of five runs: on a shared machine one run can land on a noisy
# second, which moves the ratio by a tenth either way.
"$bench" --benchmark_filter=BM_BufferPathAgainstFill --benchmark_min_time=1 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$tmp/bench.csv"
awk -F, '
  { gsub(/"/, "") }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  /BufferPathAgainstFill.*_median/ {
    if ($col["error_occurred"] == "true") { print "error: " $col["error_message"]; exit 1 }
    printf "256 frames, median of 5 runs: path %.1f ns, fill %.1f ns a buffer, ratio %.2f\n",
      $col["path_ns"], $col["fill_ns"], $col["ratio"]
  }' "$tmp/bench.csv"

# media_server and GStreamer side by side for `seconds`; prints the CPU time
# of each in the steady stream (from 2 s after the start to 2 s before the
# end, past the loading and the connection), their ratio, media_server's late
# buffers and losses, and leaves its peak resident size in KiB in $rss.
realtime() {
  local frames=$1 label=$2 bytes=$(($1 * 8)) gst_pid timer pid summary late lost
  local window=$((seconds - 4)) ms0 ms1 gs0 gs1
  gst-launch-1.0 -q audiotestsrc is-live=true wave=square samplesperbuffer="$frames" \
    num-buffers=$(((seconds + 1) * 44100 / frames)) \
    ! audio/x-raw,format=F32LE,rate=44100,channels=2 ! fakesink sync=true >/dev/null 2>&1 &
  gst_pid=$!
  /usr/bin/time -f "%M" -o "$tmp/ms.time" "$server" --output null --seconds "$seconds" \
    --buffer-bytes "$bytes" --socket "$tmp/socket" >/dev/null 2>"$tmp/err" &
  timer=$!
  sleep 2
  pid=$(pgrep -P "$timer")
  ms0=$(ran_ns "$pid"); gs0=$(ran_ns "$gst_pid")
  sleep "$window"
  ms1=$(ran_ns "$pid"); gs1=$(ran_ns "$gst_pid")
  wait "$timer" || { echo "media_server failed:" >&2; cat "$tmp/err" >&2; return 1; }
  wait "$gst_pid" || { echo "gst-launch-1.0 failed" >&2; return 1; }
  rss=$(cat "$tmp/ms.time")
  summary=$(grep -E '^media_server: [0-9]+ frames in' "$tmp/err" || true)
  late=$(sed -E 's/.* buffers, ([0-9]+) late,.*/\1/' <<<"$summary")
  lost=$(grep -q "nothing lost" <<<"$summary" && echo "nothing lost" || sed -E 's/.* late, //' <<<"$summary")
  awk -v f="$frames" -v l="$label" -v a="$(((ms1 - ms0) / 1000))" -v b="$(((gs1 - gs0) / 1000))" \
    -v w="$window" -v late="$late" -v lost="$lost" -v rss="$rss" \
    'BEGIN { printf "%4d frames%s: over %d s media_server %.4f s, gstreamer %.4f s, ratio %s; %s late, %s; peak %.1f MiB\n",
      f, l, w, a / 1e6, b / 1e6, (b > 0 ? sprintf("%.2f", a / b) : "n/a"), late, lost, rss / 1024 }'
}

echo "== real time: CPU of media_server against GStreamer's live source, $seconds s (goal <= 0.25)"
rss_rt=0
for frames in 64 256 1024; do
  realtime "$frames" ""
  [ "$frames" -eq 256 ] && rss_rt=$rss
done
if [ "${BUSY:-0}" = 1 ]; then
  start_load
  for frames in 64 256 1024; do realtime "$frames" " (all cores busy)"; done
  stop_load
fi

echo "== memory: peak resident size (goal <= 8 MiB)"
/usr/bin/time -f "%M" -o "$tmp/off.time" "$server" --offline --seconds 600 --buffer-bytes 2048 \
  --output null --socket "$tmp/socket" >/dev/null 2>"$tmp/err" ||
  { echo "offline render failed:" >&2; cat "$tmp/err" >&2; exit 1; }
rss_off=$(cat "$tmp/off.time")
awk -v a="$rss_off" -v b="$rss_rt" -v s="$seconds" \
  'BEGIN { printf "600 s offline render %.1f MiB; %d s real-time run %.1f MiB\n", a / 1024, s, b / 1024 }'
