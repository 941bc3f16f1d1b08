#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: a replay of the saved fuzzing corpora, then
# the unit and host tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

# Editor tests draw text and open windows: give them a display with a window manager when
# there is none.
run_with_display=()
if [ -z "${DISPLAY:-}" ]; then
    run_with_display=(xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-window-manager.sh)
fi

# Every saved fuzzing input once more through the sanitised loaders and state reader.
tests/fuzz/replay.sh

# Threads, renders and preparation under AddressSanitizer, UndefinedBehaviorSanitizer and
# ThreadSanitizer.
scripts/run-sanitized-tests.sh

"${run_with_display[@]}" ctest --test-dir build --output-on-failure -j2 --timeout 900
