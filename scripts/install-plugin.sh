#!/usr/bin/env bash
# Copies the built bundles where Linux hosts look for plug-ins: the VST3 into ~/.vst3, the LV2
# into ~/.lv2. Each carries its own model files.
set -euo pipefail
cd "$(dirname "$0")/.."

artefacts=build/source/Lumivox_artefacts/Release
for pair in "VST3/Lumivox.vst3:$HOME/.vst3" "LV2/Lumivox.lv2:$HOME/.lv2"; do
    bundle=$artefacts/${pair%%:*}
    folder=${pair#*:}
    mkdir -p "$folder"
    rm -rf "${folder:?}/$(basename "$bundle")"
    cp -r "$bundle" "$folder/"
    echo "Installed $folder/$(basename "$bundle")"
done
