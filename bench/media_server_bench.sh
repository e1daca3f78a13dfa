#!/usr/bin/env bash
# Whole-process benchmark of an offline render: ten minutes of the tone, to
# null and to a WAV file, by media_server, sox and GStreamer's audiotestsrc,
# all on 256-frame stereo float buffers at 44,100 frames per second. Prints
# wall time, CPU time and peak memory of each, best of N runs, and how many
# times faster than GStreamer media_server is. The files go to a temporary
# folder (set TMPDIR to choose its file system).
#
#   bench/media_server_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
server="$build/bin/media_server"
[ -x "$server" ] || { echo "no $server: build the release tree first" >&2; exit 1; }

need=()
command -v sox >/dev/null || need+=(sox)
command -v gst-launch-1.0 >/dev/null || need+=(gstreamer1.0-tools)
dpkg-query -W -f='${Status}' gstreamer1.0-plugins-base 2>/dev/null | grep -q "ok installed" ||
  need+=(gstreamer1.0-plugins-base)
dpkg-query -W -f='${Status}' gstreamer1.0-plugins-good 2>/dev/null | grep -q "ok installed" ||
  need+=(gstreamer1.0-plugins-good)
command -v /usr/bin/time >/dev/null || need+=(time)
command -v soxi >/dev/null || need+=(sox)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs a command `runs` times; prints the best wall time, its CPU time and
# the largest peak resident size seen, and leaves the best wall time in
# $best. Wall time is taken from bash's microsecond clock: /usr/bin/time
# rounds to 10 ms, which is most of a fast render.
measure() {
  local name=$1; shift
  local cpu="" rss=0 started wall
  best=""
  for _ in $(seq "$runs"); do
    started=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" ||
      { echo "$name failed:" >&2; cat "$tmp/err" >&2; return 1; }
    wall=$(awk "BEGIN{print $EPOCHREALTIME - $started}")
    read -r user sys kib <"$tmp/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then
      best=$wall; cpu=$(awk "BEGIN{print $user + $sys}")
    fi
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  printf "%-28s wall %7.3f s  cpu %7.3f s  peak %6.1f MiB  (%.0fx real time)\n" \
    "$name" "$best" "$cpu" "$(awk "BEGIN{print $rss/1024}")" "$(awk "BEGIN{print 600/$best}")"
}

# How many times faster than GStreamer media_server was, from two best
# wall times.
ratio() {
  awk "BEGIN{printf \"media_server vs gstreamer: %.2fx as fast (goal: 2x)\\n\", $2 / $1}"
}

# Every file must hold the whole ten minutes.
check_frames() {
  local frames
  frames=$(soxi -s "$1" 2>/dev/null)
  [ "$frames" -ge 26460000 ] || { echo "$1 holds $frames frames, not 600 s" >&2; exit 1; }
}

gst_src="audiotestsrc wave=square freq=440 samplesperbuffer=256 num-buffers=103360 ! audio/x-raw,format=F32LE,rate=44100,channels=2"

echo "600 s of 440 Hz, 44,100 frames/s, stereo float, 256-frame buffers; best of $runs"
# A socket of its own, so that the run does not meet another server's.
server_args=(--offline --seconds 600 --buffer-bytes 2048 --socket "$tmp/socket")
echo "-- to null"
measure "media_server --output null" "$server" "${server_args[@]}" --output null
ours=$best
measure "sox" sox -r 44100 -c 2 -n -e floating-point -b 32 -t f32 /dev/null synth 600 square 440
measure "gstreamer" gst-launch-1.0 -q $gst_src ! fakesink
ratio "$ours" "$best"
echo "-- to a WAV file"
measure "media_server --output wav" "$server" "${server_args[@]}" --output "wav:$tmp/a.wav"
ours=$best
check_frames "$tmp/a.wav"
measure "sox" sox -r 44100 -c 2 -n -e floating-point -b 32 "$tmp/b.wav" synth 600 square 440
check_frames "$tmp/b.wav"
measure "gstreamer" gst-launch-1.0 -q $gst_src ! wavenc ! filesink location="$tmp/c.wav"
check_frames "$tmp/c.wav"
ratio "$ours" "$best"
