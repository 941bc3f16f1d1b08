#!/usr/bin/env bash
# Renders a demo through the plug-in: a spoken phrase that walks across the pad from right to
# left, stepping back and forth in depth, in a medium wood room. Writes into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=build/lumivox-render
if [ ! -x "$tool" ]; then
    echo "render-demo: $tool is missing; run scripts/build.sh first" >&2
    exit 1
fi

# The installed plug-in when there is one (that is what a DAW loads), else the built bundle.
plugin_args=()
if [ -d "$HOME/.vst3/Lumivox.vst3" ]; then
    plugin_args=(--plugin "$HOME/.vst3/Lumivox.vst3")
fi

mkdir -p out
phrase=out/demo-phrase.wav
espeak-ng -v en-gb -s 150 -w "$phrase" \
    "This voice starts on the right. Now it crosses the room, steps back into the distance, and comes closer again, ending up on the left."

# Automation spans the phrase, whatever its length on this machine's voice.
length=$(soxi -D "$phrase" 2>/dev/null || echo 8)
half=$(awk -v l="$length" 'BEGIN { printf "%.2f", l / 2 }')
end=$(awk -v l="$length" 'BEGIN { printf "%.2f", l }')

"$tool" "${plugin_args[@]}" \
    --rate 48000 \
    --set focal=Medium \
    --set environment="Medium Wood Room" \
    --set delayTime=101 --set delayLevel=35 \
    --automate pan="0s:100,${end}s:-100" \
    --automate depth="0s:10,${half}s:80,${end}s:20" \
    --send out/demo-send.wav \
    --plot out/demo.png \
    "$phrase" out/demo.wav

echo
echo "Demo files:"
echo "  input (spoken phrase):  $(pwd)/$phrase"
echo "  rendered, stereo:       $(pwd)/out/demo.wav"
echo "  reverb send:            $(pwd)/out/demo-send.wav"
echo "  picture of the render:  $(pwd)/out/demo.png"
