#!/usr/bin/env bash
# Configures and builds everything into build/ (Release, ccache when present).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# build/ is what the packages are made from: its plug-in never reads a development model folder,
# whatever an earlier configuration of the folder asked.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMIVOX_DEVELOPMENT_MODELS=OFF
cmake --build build -j"$jobs" "$@"
