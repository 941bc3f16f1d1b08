#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need (Debian 12).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxext-dev libxtst-dev libgl-dev
    libmysofa-dev libmysofa1 libflac-dev libnetcdf-dev liblilv-dev
    libfftw3-dev
    libgtest-dev googletest libbenchmark-dev libzita-convolver-dev
    clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format-14
    xvfb xauth openbox fonts-noto-cjk
    espeak-ng sox
)

# The host the DAW tests drive, its own plug-ins (the load script's reference) and the LV2
# inspection tools. Ardour's recommended packages (JACK, video tools and more) are not needed
# to run it headless.
plain_packages=(ardour ardour-lv2-plugins lilv-utils lv2-dev sordi)

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
missing_plain=()
for p in "${plain_packages[@]}"; do
    installed "$p" || missing_plain+=("$p")
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_plain[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]} ${missing_plain[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
if [ ${#missing_plain[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_plain[@]}"
fi
