#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample game need.
# Quick when everything is present already.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries the engine links
  libsdl2-dev libx11-dev libepoxy-dev libfreetype-dev libfontconfig-dev libpng-dev zlib1g-dev
  libvorbis-dev libogg-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  # a display for the tests, Mesa's software drivers, tools to drive the window
  xvfb xauth libgl1-mesa-dri libegl-mesa0 mesa-utils xdotool x11-apps x11-utils
  # a Japanese font for the fallback
  fonts-ipafont-gothic fontconfig
  # a Latin face the font tests name
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
