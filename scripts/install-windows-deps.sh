#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its Wine tests need (Debian 12), and a
# deb-src entry for the suites the machine already uses, so that apt-get source finds FFTW,
# libpng and libjpeg-turbo.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine64 wine fonts-wine fonts-liberation
    nsis zip unzip dpkg-dev lintian
)

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

need_update=0
if ! apt-cache showsrc fftw3 2>/dev/null | grep -q '^Package:'; then
    list=/etc/apt/sources.list.d/lumivox-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$list" > /dev/null
    else
        list=/etc/apt/sources.list.d/lumivox-deb-src.list
        grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' | "${sudo_cmd[@]}" tee "$list" > /dev/null
    fi
    echo "Added $list"
    need_update=1
fi

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    # Wine's recommended packages (Mono, Gecko, a sound server) are not needed to run the tools.
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
