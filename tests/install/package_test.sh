#!/usr/bin/env bash
# cpack -G DEB makes the Debian package: its name, version, maintainer and
# description are set, its Depends were computed from the shared libraries
# (dpkg-shlibdeps), and the programs unpacked from it (dpkg-deb -x) run and
# render the build tree's tone from the package's own image.
# Usage: package_test.sh BUILD_DIR VERSION
BUILD_DIR=$(realpath "$1")
VERSION=$2
. "$(dirname "$0")/common.sh"

(cd "$scratch" && cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$scratch/cpack") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$scratch"/cpack/orvalin_"$VERSION"_*.deb 2>/dev/null) || fail "no orvalin_${VERSION}_*.deb made"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = orvalin ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version is $(field Version), not $VERSION"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
libraries=(libc6 libsndfile1 libpulse0 libpipewire-0.3-0)
[ -e "$BUILD_DIR/lib/libmedia_qt.so" ] && libraries+=(libqt6widgets6)
for library in "${libraries[@]}"; do
  [[ $depends == *"$library "* || $depends == *"$library," ]] ||
    fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/share/bash-completion/completions/mediactl usr/lib/orvalin/libmedia.so \
  usr/include/orvalin/kit/MediaNode.h; do
  [ -e "$root/$file" ] || fail "the package has no /$file"
done
"$root/usr/bin/mediactl" --version >/dev/null || fail "the unpacked mediactl does not run"
"$root/usr/bin/listres" "$root/usr/lib/orvalin/orvalin" >/dev/null ||
  fail "the unpacked listres does not read the unpacked image"
render "$BUILD_DIR/bin/media_server" "$scratch/built.wav"
render "$root/usr/bin/media_server" "$scratch/unpacked.wav"
grep -qF "from $root/usr/lib/orvalin/orvalin," "$scratch/unpacked.wav.log" ||
  fail "the unpacked server did not load the package's image"
cmp "$scratch/built.wav" "$scratch/unpacked.wav" || fail "the unpacked server's render differs"
echo "package: $(basename "$deb"), Depends: $depends"
