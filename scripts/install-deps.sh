#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running vmengine need.
# Only what is missing is installed; sudo is used when not root.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  # platform
  libsdl2-dev
  # resources and pictures
  zlib1g-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev
  # text
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho fonts-vlgothic fonts-noto-cjk
  # sound and movies
  libogg-dev libvorbis-dev libsamplerate0-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  # the demo's movies are encoded at build time, its voices spoken by espeak-ng
  ffmpeg espeak-ng
  # tests, benchmarks and the headless display check
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev xvfb xauth
  # the install test: the menu entry checked as desktops read it
  desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
