#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need (Debian 12).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    libmysofa-dev libmysofa1 libflac-dev libnetcdf-dev
    libfftw3-dev
    libgtest-dev googletest libbenchmark-dev libzita-convolver-dev
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
    xvfb xauth openbox fonts-noto-cjk
    espeak-ng sox
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
