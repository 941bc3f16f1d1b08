#!/usr/bin/env bash
# Runs a command on the current (virtual) display with openbox managing its windows: without a
# window manager, hosted editor windows under Xvfb end the program in Xlib.
set -euo pipefail

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
sleep 0.5

"$@"
