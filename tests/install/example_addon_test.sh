#!/usr/bin/env bash
# The example add-on (examples/sine) builds against a fresh install alone,
# by its CMake package (find_package(OrvalinMedia)) and by its pkg-config
# file, and the installed media_server loads it and renders its sine
# offline: 440 Hz at a quarter of full scale, the same on both channels.
# Usage: example_addon_test.sh BUILD_DIR SOURCE_DIR
BUILD_DIR=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")
. "$(dirname "$0")/common.sh"

prefix=$scratch/prefix
install_into "$prefix"
example=$scratch/sine-build
{ cmake -S "$SOURCE_DIR/examples/sine" -B "$example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
  cmake --build "$example"; } >"$scratch/example.log" 2>&1 ||
  { cat "$scratch/example.log" >&2; fail "the example did not build against the install"; }
grep -rlF "$BUILD_DIR/" "$example/CMakeCache.txt" "$example/build.ninja" &&
  fail "the example's build names the build tree"

# The same sources by pkg-config, as a Makefile would take them.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig c++ -std=c++20 -shared -fPIC -fvisibility=hidden -Wl,-z,defs \
  -o "$scratch/sine-pc.so" "$SOURCE_DIR"/examples/sine/*.cpp \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs orvalin-media) ||
  fail "the example did not build with pkg-config's flags"

"$prefix/bin/media_server" --offline --seconds 1 --no-control --trace none \
  --output "raw:$scratch/sine.raw" "$example/sine.so" 2>"$scratch/render.log" ||
  { cat "$scratch/render.log" >&2; fail "the installed server did not render the example"; }
grep -q 'node 2 "SineNode" from' "$scratch/render.log" ||
  { cat "$scratch/render.log" >&2; fail "the server did not load the example's node"; }

python3 - "$scratch/sine.raw" <<'PY' || fail "the rendered samples are not the example's sine"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%df" % (len(data) // 4), data)
rate, channels = 48000, 2
frames = len(samples) // channels
assert frames == rate, f"{frames} frames, not {rate}"
worst = 0.0
for n in range(frames):
    expected = 0.25 * math.sin(2 * math.pi * math.fmod(n * 440 / rate, 1.0))
    for c in range(channels):
        worst = max(worst, abs(samples[n * channels + c] - expected))
assert worst < 1e-6, f"off by {worst}"
PY
echo "example add-on: built by find_package and by pkg-config, rendered its sine"
