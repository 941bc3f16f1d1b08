#!/usr/bin/env bash
# The main job: install, build, install the plug-in into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
scripts/install-plugin.sh
scripts/render-demo.sh
