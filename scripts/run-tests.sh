#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: the format check, a replay of the saved fuzzing
# corpora, then the unit and host tests, then the Windows build under Wine and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

# step NAME COMMAND...: runs a step and says how long it took.
step() {
    local name=$1 started=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - started)) s"
}

step "Linux dependencies" scripts/install-deps.sh
# Layout first: it takes seconds, and an unformatted file fails the run before the long build.
step "format" scripts/check-format.sh
step "Linux build" scripts/build.sh

# Editor tests draw text and open windows: give them a display with a window manager when
# there is none.
run_with_display=()
if [ -z "${DISPLAY:-}" ]; then
    run_with_display=(xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-window-manager.sh)
fi

# Every saved fuzzing input once more through the sanitised loaders and state reader.
step "fuzz corpora" tests/fuzz/replay.sh

# Threads, renders and preparation under AddressSanitizer, UndefinedBehaviorSanitizer and
# ThreadSanitizer.
step "sanitized tests" scripts/run-sanitized-tests.sh

step "unit and host tests" "${run_with_display[@]}" ctest --test-dir build --output-on-failure -j2 --timeout 900

# The Windows bundle and tools, cross-built, against the Linux build under Wine; then the
# packages, installed and removed as a user would.
step "Windows build" scripts/build-windows.sh
step "Windows tests under Wine" scripts/test-windows.sh
step "packages" scripts/package.sh
step "package tests" scripts/test-packages.sh
