#!/usr/bin/env bash
# The bash completions offer what the programs take: media_server's options
# (from its --help), its sample formats and run modes, --output values from
# --list-outputs beside file paths; mediactl's subcommands, the node IDs of
# a running server and the names of a node's parameters, escaped as they
# must be typed.
# Usage: completion_test.sh BIN_DIR SOURCE_DIR
BIN_DIR=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")
BUILD_DIR=$BIN_DIR/..
. "$(dirname "$0")/common.sh"
export LC_ALL=C
. "$SOURCE_DIR/completions/media_server"
. "$SOURCE_DIR/completions/mediactl"
# No audio server answers: --list-outputs lists the file types and null.
export PULSE_SERVER=unix:$scratch/no-pulse PIPEWIRE_REMOTE=$scratch/no-pipewire

# Completes the words given, the last one being typed, and prints the
# offers one a line, sorted.
complete_line() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect FUNCTION "WANTED OFFERS (one a line)" WORD...: the offers include
# every wanted line; with = in front, they are exactly those.
expect() {
  local function=$1 wanted=$2
  shift 2
  local offers
  offers=$(complete_line "$function" "$@")
  if [[ $wanted == =* ]]; then
    [ "$offers" = "${wanted#=}" ] || fail "[$*] offered <$offers>, not exactly <${wanted#=}>"
    return
  fi
  local line
  while IFS= read -r line; do
    grep -qxF -- "$line" <<<"$offers" || fail "[$*] offered <$offers>, without <$line>"
  done <<<"$wanted"
}

server=$BIN_DIR/media_server
mkdir "$scratch/files" && touch "$scratch/files/tone.wav"
expect _media_server "=s16
s24
s32" "$server" --sample-format s
expect _media_server "=decrease-precision
drop-data" "$server" --run-mode d
expect _media_server "--no-control
--list-outputs
--offline" "$server" --
expect _media_server "null
flac:" "$server" --output ""
expect _media_server "$scratch/files/tone.wav" "$server" --output "$scratch/files/t"
expect _media_server "$scratch/files/tone.wav" "$server" --offline "$scratch/files/"

ctl=$BIN_DIR/mediactl
expect _mediactl "=panel
params" "$ctl" p
expect _mediactl "--socket
--json
--at" "$ctl" set --

# A real server on a private socket, for the node IDs and the names; it is
# ready once it says where its clients connect.
socket=$scratch/media.sock
mkfifo "$scratch/err"
"$server" --output null --socket "$socket" --trace none 2>"$scratch/err" &
server_pid=$!
trap 'kill -INT $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; rm -rf "$scratch"' EXIT
exec 3<"$scratch/err"
while IFS= read -r line <&3; do
  [[ $line == "media_server: streaming from"* ]] && break
done
cat <&3 >/dev/null &

expect _mediactl "=2
3" "$ctl" --socket "$socket" params ""
expect _mediactl "=Gain" "$ctl" --socket "$socket" get 2 G
expect _mediactl "=Pulse\\ Width" "$ctl" --socket "$socket" set 2 P
expect _mediactl "=Gain
MIDI\\ Channel
Pulse\\ Width" "$ctl" set --socket "$socket" 2 ""
echo "completions: media_server and mediactl offer what they take"
