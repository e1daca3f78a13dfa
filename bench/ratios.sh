#!/usr/bin/env bash
# What a tone costs, as ratios against the tools beside it, in one
# invocation. Every figure is a benchmark's, side by side in one run; the
# programs are pinned to one core (CORE, default 4) where the goal is a
# single process's speed.
#  1. listening: CPU of media_server plus the audio daemon per second of
#     audio, against GStreamer's live audiotestsrc into the same private
#     PulseAudio server and PipeWire daemon (started by with_audio_server,
#     as the tests start them), at GStreamer's defaults (goal: at most 0.5)
#     and at media_server's latency (goal: at most 1.0), 64, 256 and 1024
#     frames a buffer; with late buffers, losses and the device latency;
#     the daemon's CPU for PipeWire counts the session manager's too. The
#     runs are one after another, as each counts the daemon;
#  2. channels: FillBuffer against memset of the same bytes for 1 to 8
#     channels (goal: at least 0.5 each), and an 8-channel offline render
#     against a stereo one, 256 frames a buffer (goal: at most 4.5);
#  3. integer files: 600 s to an s16, s24 and s32 WAV against a float WAV
#     (goal for s16: at most 1.5), and FLAC against sox's and ffmpeg's FLAC
#     of the same stream (goal: at most 0.5 of each);
#  4. start-up: a 10 ms offline render to null against sox's synth to
#     /dev/null, best of 20 (goal: at most 1.2), as it runs (no control
#     socket) and with one (--socket);
#  5. kept: the offline path per buffer against FillBuffer (goal: at most
#     3; five runs, their median and spread), real time to null against
#     GStreamer to fakesink (goal: at most 0.25), peak resident size to
#     null and to files (goal: at most 8 MiB), and to PulseAudio and
#     PipeWire beside pacat's and pw-cat's.
#
#   bench/ratios.sh [BUILD_DIR] [SECONDS]      (BUSY=1 adds loaded runs to 5,
#                                               LISTEN=0 skips goal 1)
#
# INSTALLED=DIR measures the media_server installed there (cmake --install
# BUILD_DIR --prefix DIR), as users run it; the benchmarks and the private
# servers still come from BUILD_DIR.
#
# SECONDS (default 10) is the length of each real-time run; the CPU of the
# steady stream is read from 2 s after its start to 2 s before its end.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."
if [ "${1:-}" = --listen ]; then
  listen_inner=1
  shift
fi
build=${1:-build}
seconds=${2:-10}
core=${CORE:-4}
[ "$seconds" -ge 6 ] || { echo "SECONDS must be at least 6" >&2; exit 1; }
server="$(realpath "${INSTALLED:-$build}")/bin/media_server"
bench="$build/bin/buffer_path_bench"
fill="$build/bin/fill_buffer_bench"
with_server="$build/bin/with_audio_server"
for f in "$server" "$bench" "$fill" "$with_server"; do
  [ -x "$f" ] || { echo "no $f: build the release tree first" >&2; exit 1; }
done
needs() {
  command -v "$1" >/dev/null || { echo "needs $1 (Debian: $2; scripts/setup.sh)" >&2; exit 1; }
}
needs /usr/bin/time time
needs gst-launch-1.0 gstreamer1.0-tools
needs hyperfine hyperfine
needs sox sox
needs ffmpeg ffmpeg
needs python3 python3

tmp=$(mktemp -d)

# Nanoseconds that every thread of the given processes has run so far, from
# the scheduler's own count: /proc's user and system times tick in 10 ms.
ran_ns() {
  local pid
  for pid in "$@"; do cat /proc/"$pid"/task/*/schedstat 2>/dev/null || true; done |
    awk '{ n += $1 } END { printf "%d", n }'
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

# The late buffers and the losses of a media_server summary in file $1.
summary_of() {
  local summary late lost
  summary=$(grep -E '^media_server: [0-9]+ frames in' "$1" || true)
  late=$(sed -E 's/.* buffers, ([0-9]+) late,.*/\1/' <<<"$summary")
  lost=$(grep -q "nothing lost" <<<"$summary" && echo "nothing lost" || sed -E 's/.* late, //' <<<"$summary")
  echo "$late late, $lost"
}

# Median, least and greatest of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# Runs the command after `--` for `seconds` and leaves in $cpu the CPU
# nanoseconds of it and of the processes in $daemons over the steady window,
# in $rss its peak resident size in KiB.
run_window() {
  local out=$1 timer pid c0 c1
  shift 2
  /usr/bin/time -f "%M" -o "$tmp/time" "$@" >"$out" 2>"$out.err" &
  timer=$!
  sleep 2
  pid=$(pgrep -P "$timer" || true)
  c0=$(ran_ns $pid $daemons)
  sleep $((seconds - 4))
  c1=$(ran_ns $pid $daemons)
  wait "$timer" || { echo "failed: $*" >&2; cat "$out.err" >&2; return 1; }
  cpu=$((c1 - c0))
  rss=$(cat "$tmp/time")
}

# Goal 1 for one audio server, run inside with_audio_server (which is this
# process's parent and the daemon's).
listen() {
  local kind=$1 frames latency ms_cpu gst_cpu same_cpu late_lost window=$((seconds - 4))
  local rss_ms=0 rss_cat=0 sink same
  if [ "$kind" = pulse ]; then
    daemons=$(pgrep -P "$PPID" -x pulseaudio)
  else
    local folder
    folder=$(dirname "$PIPEWIRE_RUNTIME_DIR")
    daemons="$(cat "$folder/pipewire.pid") $(cat "$folder/wireplumber.pid")"
  fi
  for frames in 64 256 1024; do
    run_window "$tmp/ms.out" -- "$server" --output "$kind:orvalin_test" --seconds "$seconds" \
      --buffer-frames "$frames" --socket "$tmp/socket"
    ms_cpu=$cpu
    [ "$frames" -eq 256 ] && rss_ms=$rss
    late_lost=$(summary_of "$tmp/ms.out.err")
    latency=$(grep -a -m1 'downstream latency = ' "$tmp/ms.out" | sed -E 's/.*= ([0-9]+)usec.*/\1/')
    local gst=(gst-launch-1.0 -q audiotestsrc is-live=true wave=square samplesperbuffer="$frames"
      num-buffers=$((seconds * 44100 / frames)) ! audio/x-raw,format=F32LE,rate=44100,channels=2)
    if [ "$kind" = pulse ]; then
      sink=(pulsesink device=orvalin_test)
      same=(buffer-time="$latency" latency-time=$((frames * 1000000 / 44100)))
    else
      sink=(pipewiresink target-object=orvalin_test)
      same=("stream-properties=props,node.latency=(string)$frames/44100")
    fi
    run_window "$tmp/gst.out" -- "${gst[@]}" ! "${sink[@]}"
    gst_cpu=$cpu
    run_window "$tmp/gst.out" -- "${gst[@]}" ! "${sink[@]}" "${same[@]}"
    same_cpu=$cpu
    awk -v k="$kind" -v f="$frames" -v a="$ms_cpu" -v b="$gst_cpu" -v c="$same_cpu" -v w="$window" \
      -v ll="$late_lost" -v lat="$latency" \
      'BEGIN { printf "%-8s %4d frames: media_server+daemon %.2f ms/s, gstreamer+daemon %.2f ms/s (ratio %.2f, goal <= 0.5), at the same latency %.2f ms/s (ratio %.2f, goal <= 1.0); %s; device latency %.1f ms\n",
        k, f, a / w / 1e6, b / w / 1e6, a / b, c / w / 1e6, a / c, ll, lat / 1000 }'
  done
  # Peak resident size beside the server's own command-line player, playing
  # 10 s of the same stream from a file.
  "$server" --offline --duration 10 --output "$tmp/tone.wav" --no-control >/dev/null 2>&1
  if [ "$kind" = pulse ]; then
    /usr/bin/time -f "%M" -o "$tmp/time" pacat --file-format=wav -d orvalin_test "$tmp/tone.wav"
  else
    /usr/bin/time -f "%M" -o "$tmp/time" pw-cat -p --target orvalin_test "$tmp/tone.wav"
  fi
  rss_cat=$(cat "$tmp/time")
  awk -v k="$kind" -v a="$rss_ms" -v b="$rss_cat" -v p="$([ "$kind" = pulse ] && echo pacat || echo pw-cat)" \
    'BEGIN { printf "%-8s peak resident size: media_server %.1f MiB (256 frames), %s %.1f MiB\n", k, a / 1024, p, b / 1024 }'
}

if [ "${listen_inner:-0}" = 1 ]; then
  listen "$3"
  exit 0
fi

if [ "${LISTEN:-1}" != 0 ]; then
  echo "== 1. listening: CPU of player and daemon per second of audio, $seconds s runs"
  for kind in pulse pipewire; do
    "$with_server" "$kind" "$self" --listen "$build" "$seconds" "$kind" ||
      echo "$kind: the runs failed" >&2
  done
fi

# hyperfine's figures of each command, best and median, in milliseconds.
timings() {
  hyperfine -N --export-json "$tmp/h.json" "$@" >/dev/null 2>&1 ||
    { echo "hyperfine failed: $*" >&2; return 1; }
  python3 -c '
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(min(r["times"]) * 1e3, statistics.median(r["times"]) * 1e3)' "$tmp/h.json"
}

echo "== 2. channels: FillBuffer against memset of the same bytes (goal >= 0.5), median of 5"
taskset -c "$core" "$fill" --benchmark_filter=ChannelsAgainst --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$tmp/fill.csv"
awk -F, '
  { gsub(/"/, "") }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  /_median/ {
    split($1, part, "/"); sub("channels:", "", part[2]); sub("bytes:", "", part[3])
    key = part[3] == "0" ? "256 frames" : part[3] " bytes"
    line[key] = line[key] sprintf(" %s:%.2f", part[2], $col["ratio"])
  }
  END { for (k in line) printf "%-10s by channels:%s\n", k, line[k] }' "$tmp/fill.csv" | sort
mapfile -t t < <(timings -w 2 -r 10 \
  "taskset -c $core $server --offline --duration 600 --output null --buffer-frames 256 --no-control" \
  "taskset -c $core $server --offline --duration 600 --output null --buffer-frames 256 --channels 8 --no-control")
awk -v a="${t[0]}" -v b="${t[1]}" 'BEGIN { split(a, x, " "); split(b, y, " ");
  printf "600 s offline to null, medians of 10: stereo %.1f ms, 8 channels %.1f ms: ratio %.2f (goal <= 4.5)\n", x[2], y[2], y[2] / x[2] }'

echo "== 3. integer files: 600 s of stereo, medians of 10"
run="taskset -c $core $server --offline --duration 600 --no-control --output"
mapfile -t t < <(timings -w 2 -r 10 "$run $tmp/f.wav" "$run $tmp/s16.wav --sample-format s16" \
  "$run $tmp/s24.wav --sample-format s24" "$run $tmp/s32.wav --sample-format s32")
awk -v f="${t[0]}" -v a="${t[1]}" -v b="${t[2]}" -v c="${t[3]}" 'BEGIN {
  split(f, F, " "); split(a, A, " "); split(b, B, " "); split(c, C, " ")
  printf "float WAV %.0f ms; s16 %.0f ms (ratio %.2f, goal <= 1.5), s24 %.0f ms (%.2f), s32 %.0f ms (%.2f)\n",
    F[2], A[2], A[2] / F[2], B[2], B[2] / F[2], C[2], C[2] / F[2] }'
rm -f "$tmp"/*.wav
"$server" --offline --duration 600 --output "raw:$tmp/tone.raw" --no-control >/dev/null 2>&1
mapfile -t t < <(timings -w 1 -r 5 "$run $tmp/m.flac" \
  "taskset -c $core sox -t f32 -r 44100 -c 2 $tmp/tone.raw -b 24 $tmp/s.flac" \
  "taskset -c $core ffmpeg -v error -y -f f32le -ar 44100 -ac 2 -i $tmp/tone.raw -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 $tmp/f.flac")
awk -v m="${t[0]}" -v s="${t[1]}" -v f="${t[2]}" 'BEGIN { split(m, M, " "); split(s, S, " "); split(f, F, " ")
  printf "FLAC s24, medians of 5: media_server %.0f ms, sox %.0f ms (ratio %.2f), ffmpeg %.0f ms (ratio %.2f) (goal <= 0.5 of each)\n",
    M[2], S[2], M[2] / S[2], F[2], M[2] / F[2] }'
rm -f "$tmp"/*.flac "$tmp/tone.raw"

echo "== 4. start-up: a 10 ms offline render, start to exit, best of 20 (goal <= 1.2 of sox)"
mapfile -t t < <(taskset -c "$core" hyperfine -N -w 5 -r 20 --export-json "$tmp/h.json" \
  "sox -n -t f32 /dev/null synth 0.01 square 440" \
  "$server --offline --duration 0.01 --output null" \
  "$server --offline --duration 0.01 --output null --socket $tmp/start.sock" >/dev/null 2>&1 &&
  python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(min(r["times"]) * 1e3)' "$tmp/h.json")
awk -v s="${t[0]}" -v a="${t[1]}" -v b="${t[2]}" 'BEGIN {
  printf "sox %.2f ms; media_server %.2f ms (ratio %.2f), with a control socket %.2f ms (ratio %.2f)\n",
    s, a, a / s, b, b / s }'

echo "== 5. kept"
# The median of five runs, and their spread: on a shared machine one run
# can land on a noisy second, which moves the ratio by a tenth either way.
taskset -c "$core" "$bench" --benchmark_filter=BM_BufferPathAgainstFill --benchmark_min_time=1 \
  --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null >"$tmp/bench.csv"
awk -F, '
  { gsub(/"/, "") }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  $col["error_occurred"] == "true" { print "error: " $col["error_message"]; exit 1 }
  /BufferPathAgainstFill/ && !/_(mean|median|stddev|cv)/ { print $col["ratio"], $col["path_ns"], $col["fill_ns"] }
' "$tmp/bench.csv" >"$tmp/runs"
printf "offline path against FillBuffer, 256 frames, core %s, 5 runs: ratio %s (goal <= 3); path %s ns, fill %s ns\n" \
  "$core" "$(cut -d' ' -f1 "$tmp/runs" | spread)" "$(cut -d' ' -f2 "$tmp/runs" | spread)" \
  "$(cut -d' ' -f3 "$tmp/runs" | spread)"

# media_server and GStreamer to null side by side for `seconds`.
realtime() {
  local frames=$1 label=$2 gst_pid timer pid ms0 ms1 gs0 gs1 window=$((seconds - 4))
  gst-launch-1.0 -q audiotestsrc is-live=true wave=square samplesperbuffer="$frames" \
    num-buffers=$(((seconds + 1) * 44100 / frames)) \
    ! audio/x-raw,format=F32LE,rate=44100,channels=2 ! fakesink sync=true >/dev/null 2>&1 &
  gst_pid=$!
  /usr/bin/time -f "%M" -o "$tmp/ms.time" "$server" --output null --seconds "$seconds" \
    --buffer-frames "$frames" --socket "$tmp/socket" >/dev/null 2>"$tmp/err" &
  timer=$!
  sleep 2
  pid=$(pgrep -P "$timer")
  ms0=$(ran_ns "$pid"); gs0=$(ran_ns "$gst_pid")
  sleep "$window"
  ms1=$(ran_ns "$pid"); gs1=$(ran_ns "$gst_pid")
  wait "$timer" || { echo "media_server failed:" >&2; cat "$tmp/err" >&2; return 1; }
  wait "$gst_pid" || { echo "gst-launch-1.0 failed" >&2; return 1; }
  rss=$(cat "$tmp/ms.time")
  awk -v f="$frames" -v l="$label" -v a="$(((ms1 - ms0) / 1000))" -v b="$(((gs1 - gs0) / 1000))" \
    -v w="$window" -v ll="$(summary_of "$tmp/err")" -v rss="$rss" \
    'BEGIN { printf "real time to null, %4d frames%s: over %d s media_server %.4f s, gstreamer %.4f s, ratio %s (goal <= 0.25); %s; peak %.1f MiB\n",
      f, l, w, a / 1e6, b / 1e6, (b > 0 ? sprintf("%.2f", a / b) : "n/a"), ll, rss / 1024 }'
}
for frames in 64 256 1024; do realtime "$frames" ""; done
if [ "${BUSY:-0}" = 1 ]; then
  start_load
  for frames in 64 256 1024; do realtime "$frames" " (all cores busy)"; done
  stop_load
fi

peak() {
  /usr/bin/time -f "%M" -o "$tmp/peak.time" "$server" --offline --duration 600 --no-control \
    "$@" >/dev/null 2>"$tmp/err" || { echo "offline render failed:" >&2; cat "$tmp/err" >&2; exit 1; }
  awk '{ printf "%.1f", $1 / 1024 }' "$tmp/peak.time"
}
printf "peak resident size of 600 s offline (goal <= 8 MiB): null %s MiB, float WAV %s MiB, s16 WAV %s MiB, FLAC %s MiB\n" \
  "$(peak --output null)" "$(peak --output "$tmp/p.wav")" "$(peak --output "$tmp/p.wav" --sample-format s16)" \
  "$(peak --output "$tmp/p.flac")"
