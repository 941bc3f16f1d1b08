#!/usr/bin/env bash
# Copies the built bundle into ~/.vst3, where Linux hosts look for VST3 plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=build/source/Lumivox_artefacts/Release/VST3/Lumivox.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Lumivox.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Lumivox.vst3"
