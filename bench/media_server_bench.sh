#!/usr/bin/env bash
# Whole-process benchmark of an offline render: ten minutes of the tone, to
# null and to a WAV file, by media_server, sox and GStreamer's audiotestsrc,
# all on 256-frame stereo float buffers at 44,100 frames per second. Prints
# wall time, CPU time and peak memory of each, best of N runs.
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
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs a command `runs` times; prints the best wall time, its CPU time and
# the largest peak resident size seen.
measure() {
  local name=$1; shift
  local best="" cpu="" rss=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" ||
      { echo "$name failed:" >&2; cat "$tmp/err" >&2; return 1; }
    read -r wall user sys kib <"$tmp/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then
      best=$wall; cpu=$(awk "BEGIN{print $user + $sys}")
    fi
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  printf "%-28s wall %7.3f s  cpu %7.3f s  peak %6.1f MiB  (%.0fx real time)\n" \
    "$name" "$best" "$cpu" "$(awk "BEGIN{print $rss/1024}")" "$(awk "BEGIN{print 600/$best}")"
}

gst_src="audiotestsrc wave=square freq=440 samplesperbuffer=256 num-buffers=103360 ! audio/x-raw,format=F32LE,rate=44100,channels=2"

echo "600 s of 440 Hz, 44,100 frames/s, stereo float, 256-frame buffers; best of $runs"
echo "-- to null"
measure "media_server --output null" "$server" --offline --seconds 600 --output null --buffer-bytes 2048
measure "sox" sox -r 44100 -c 2 -n -e floating-point -b 32 -t f32 /dev/null synth 600 square 440
measure "gstreamer" gst-launch-1.0 -q $gst_src ! fakesink
echo "-- to a WAV file"
measure "media_server --output wav" "$server" --offline --seconds 600 --output "wav:$tmp/a.wav" --buffer-bytes 2048
measure "sox" sox -r 44100 -c 2 -n -e floating-point -b 32 "$tmp/b.wav" synth 600 square 440
measure "gstreamer" gst-launch-1.0 -q $gst_src ! wavenc ! filesink location="$tmp/c.wav"
