#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Idempotent; run as root (or with sudo) on a fresh Debian 12 machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format clang-tidy python3-yaml libclang-rt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libsndfile1-dev libpulse-dev libpipewire-0.3-dev
  qt6-base-dev
  pulseaudio pulseaudio-utils sox gstreamer1.0-tools gstreamer1.0-plugins-good
  pipewire pipewire-bin wireplumber dbus
  linux-perf strace time gstreamer1.0-tools gstreamer1.0-plugins-base
  ffmpeg hyperfine gstreamer1.0-pipewire
  go-md2man dpkg-dev bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
echo "setup: installed ${missing[*]}"
