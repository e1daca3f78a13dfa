#!/usr/bin/env bash
# Builds what the main job needs and runs it: the media server playing the
# tone on its default output (a PipeWire daemon or a PulseAudio server when
# one answers, else orvalin.wav in this folder) until Ctrl-C. Extra arguments
# go to the server; `scripts/run.sh --help` lists them.
#
# Only the programs are built, no test or benchmark: the server, the orvalin
# image it loads, the Qt module of the image's control panel, the module of
# the PipeWire and PulseAudio outputs, mediactl and listres (every program
# that README.md runs), in the release tree (build/, configured as
# scripts/build.sh release configures it). The build is quiet: its output
# goes to build/run-build.log and is shown on standard error only when it
# fails, so that standard output carries nothing but the server's.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(media_server orvalin orvalin_qt orvalin_audio_servers mediactl listres)
log=build/run-build.log
# Measured on an idle 15-core machine from an empty build folder (README.md).
first_build_seconds=20

mkdir -p build
fail() {
  echo "run: $1; the build's output, from $log:" >&2
  cat "$log" >&2
  exit 1
}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALIN_WERROR=ON >"$log" 2>&1 || fail "configuring build/ failed"
if [ -x build/bin/media_server ]; then
  echo "run: building the media server and its tools ..." >&2
else
  echo "run: building the media server and its tools (first build: about ${first_build_seconds} s) ..." >&2
fi
cmake --build build --target "${targets[@]}" >>"$log" 2>&1 || fail "the build failed"
exec build/bin/media_server "$@"
