#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: unit and host tests, then a replay of the
# saved fuzzing corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

# Editor tests draw text and windows: give them a display when there is none.
run_with_display=()
if [ -z "${DISPLAY:-}" ]; then
    run_with_display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

"${run_with_display[@]}" ctest --test-dir build --output-on-failure -j2 --timeout 900

if [ -x tests/fuzz/replay.sh ]; then
    tests/fuzz/replay.sh
fi
