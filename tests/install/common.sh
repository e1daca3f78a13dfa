# Shared by the install tests: a scratch folder that goes at exit, failure
# with one line, and an install of the build tree into a fresh prefix.
# Sourced with BUILD_DIR set.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvalin-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Installs the build tree under $1, quietly unless it fails.
install_into() {
  cmake --install "$BUILD_DIR" --prefix "$1" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install into $1 failed"; }
}

# A second's offline render of the default image by the server $1, into the
# WAV file $2; extra arguments (images) follow.
render() {
  local server=$1 out=$2
  shift 2
  "$server" --offline --seconds 1 --no-control --trace none --output "wav:$out" "$@" \
    2>"$out.log" || { cat "$out.log" >&2; fail "$server did not render"; }
}
