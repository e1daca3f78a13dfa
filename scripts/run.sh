#!/usr/bin/env bash
# Builds the release tree and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release
# FIXME: the media server's stream replaces this once it lands: for now the
# image is run as a program, which checks how it was launched.
echo "run: the media server is not built yet; running the image as a program" >&2
build/bin/orvalin || true
