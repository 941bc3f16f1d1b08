#!/usr/bin/env bash
# Cross-builds the Windows VST3 bundle and tools into build-windows/ with MinGW-w64: the plug-in
# (build-windows/source/Lumivox_artefacts/Release/VST3/Lumivox.vst3), lumivox-render.exe and
# EditorSnapshot.exe. The model data comes from the Linux build in build/, which this configures
# and builds (only the model data) when needed. Extra arguments go to the build
# (e.g. --target Lumivox_VST3).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

scripts/install-windows-deps.sh
deps=$(scripts/build-windows-deps.sh | tail -n 1)

# The model files are the same bytes on every platform: the native generator makes them.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$jobs" --target LumivoxModelData

cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
    -DLUMIVOX_WINDOWS_DEPS="$deps" -DLUMIVOX_NATIVE_MODEL_DIR="$PWD/build/models" \
    -DLUMIVOX_BUILD_TESTS=OFF -DLUMIVOX_BUILD_BENCHMARKS=OFF > /dev/null
if [ $# -eq 0 ]; then
    set -- --target Lumivox_VST3 lumivox-render EditorSnapshot
fi
cmake --build build-windows -j"$jobs" "$@"
