#!/usr/bin/env bash
# cmake --install lays the programs, the image, libmedia and its modules,
# the manual pages and the completions out under any prefix; nothing
# installed names the source or build tree, and with both out of sight
# (a private mount namespace with an empty folder over them) the installed
# server finds its own image and renders exactly the build tree's tone.
# Usage: installed_tree_test.sh BUILD_DIR SOURCE_DIR [names-checked|sanitized]
# (sanitized: a build whose checks carry source paths; the names are not
# looked for)
BUILD_DIR=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")
names=${3:-names-checked}
. "$(dirname "$0")/common.sh"

prefix=$scratch/prefix
install_into "$prefix"
wanted=(bin/media_server bin/mediactl bin/listres
  lib/orvalin/orvalin lib/orvalin/libmedia.so lib/orvalin/libmedia_audio_servers.so
  share/bash-completion/completions/media_server share/bash-completion/completions/mediactl
  include/orvalin/kit/MediaNode.h lib/cmake/OrvalinMedia/OrvalinMediaConfig.cmake
  lib/pkgconfig/orvalin-media.pc)
# What the build's options left out is not looked for.
[ -e "$BUILD_DIR/lib/libmedia_qt.so" ] && wanted+=(lib/orvalin/libmedia_qt.so)
[ -e "$BUILD_DIR/docs/man/media_server.1" ] &&
  wanted+=(share/man/man1/media_server.1 share/man/man1/mediactl.1 share/man/man1/listres.1)
for file in "${wanted[@]}"; do
  [ -e "$prefix/$file" ] || fail "no $file under the prefix"
done
[ -x "$prefix/lib/orvalin/orvalin" ] || fail "the installed image is not executable"
if [ "$names" = names-checked ]; then
  for tree in "$SOURCE_DIR" "$BUILD_DIR"; do
    named=$(grep -rlF "$tree" "$prefix" || true)
    [ -z "$named" ] || fail "installed files name $tree: $named"
  done
fi

render "$BUILD_DIR/bin/media_server" "$scratch/built.wav"

# The render with the trees hidden, in a mount namespace of its own: as
# root, or as a user whose kernel grants user namespaces. The installed
# tree is moved first, so that no path fixed at install time can help.
moved=$scratch/moved
mv "$prefix" "$moved"
hide="mount -t tmpfs none '$SOURCE_DIR' && mount -t tmpfs none '$BUILD_DIR'"
[[ $BUILD_DIR == "$SOURCE_DIR"/* ]] && hide="mount -t tmpfs none '$SOURCE_DIR'"
run_hidden=(unshare -m)
[ "$(id -u)" -eq 0 ] || run_hidden=(unshare -r -m)
"${run_hidden[@]}" true 2>/dev/null ||
  { echo "SKIP: no mount namespace here (unshare -m)"; exit 77; }
cd /
"${run_hidden[@]}" sh -c "$hide && [ ! -e '$BUILD_DIR/bin/media_server' ] &&
  '$moved/bin/media_server' --offline --seconds 1 --no-control --trace none \
    --output 'wav:$scratch/installed.wav' 2>'$scratch/installed.log' &&
  '$moved/bin/mediactl' --version && '$moved/bin/listres' '$moved/lib/orvalin/orvalin'" \
  >"$scratch/hidden.out" 2>&1 ||
  { cat "$scratch/hidden.out" "$scratch/installed.log" >&2 || true; fail "the installed programs did not run with the trees hidden"; }
grep -qF "from $moved/lib/orvalin/orvalin," "$scratch/installed.log" ||
  { cat "$scratch/installed.log" >&2; fail "the installed server did not load its own image"; }
grep -q "BEOS:APP_SIG" "$scratch/hidden.out" || fail "the installed listres listed nothing"
cmp "$scratch/built.wav" "$scratch/installed.wav" ||
  fail "the installed server's render differs from the build tree's"
echo "installed tree: laid out, names neither tree, renders the tone with both hidden"
