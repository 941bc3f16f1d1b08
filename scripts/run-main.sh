#!/usr/bin/env bash
# The main job: install, build what it runs (the VST3 and LV2 bundles, the model generator and
# the renderer), install the plug-in into ~/.vst3 and ~/.lv2 and render a demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --target Lumivox_VST3 Lumivox_LV2 lumivox-modelgen lumivox-render
scripts/install-plugin.sh
scripts/render-demo.sh
