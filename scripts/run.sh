#!/usr/bin/env bash
# Builds the release tree and runs the main job: the media server playing the
# tone on its default output (a PulseAudio or PipeWire server when one
# answers, else orvalin.wav in this folder) until Ctrl-C. Extra arguments go
# to the server; `scripts/run.sh --help` lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release
exec build/bin/media_server "$@"
