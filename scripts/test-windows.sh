#!/usr/bin/env bash
# Proves the Windows build under Wine against the Linux build:
#  - a table of placements (every focal mode, a room, the echo, the send, automation) rendered
#    by lumivox-render through the Linux bundle and by lumivox-render.exe through the Windows
#    bundle must agree within 1e-5 of the Linux render's peak;
#  - a FLAC input rendered into FLAC outputs by both, compared the same way;
#  - a state saved by the Linux plug-in loads in the Windows plug-in with every parameter equal,
#    and the reverse;
#  - the Windows editor opens, finds a typeface for its Chinese tooltips and draws them.
# Needs scripts/build.sh (build/) and scripts/build-windows.sh (build-windows/). Runs on the
# current display, or under Xvfb with a window manager when there is none. Any failure, Wine's
# included, fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-window-manager.sh "$0" "$@"
fi

wine=/usr/lib/wine/wine64
linux_render=build/lumivox-render
linux_bundle=build/source/Lumivox_artefacts/Release/VST3/Lumivox.vst3
windows_render=build-windows/lumivox-render.exe
windows_bundle=build-windows/source/Lumivox_artefacts/Release/VST3/Lumivox.vst3
windows_snapshot=build-windows/tools/editor-snapshot/EditorSnapshot.exe
out=build-windows/wine-tests

for f in "$wine" "$linux_render" "$linux_bundle" "$windows_render" "$windows_bundle/Contents/x86_64-win/Lumivox.vst3" \
         "$windows_snapshot"; do
    if [ ! -e "$f" ]; then
        echo "test-windows: $f is missing (scripts/build.sh, scripts/build-windows.sh)" >&2
        exit 1
    fi
done

# One prefix per build folder, made once; no Mono or Gecko installer prompts.
export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    started=$SECONDS
    "$wine" wineboot --init
    /usr/lib/wine/wineserver -w
    echo "test-windows: Wine prefix made in $((SECONDS - started)) s"
fi

rm -rf "$out"
mkdir -p "$out/linux" "$out/windows"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Paths are given relative to the clone: Wine runs the tools in the same folder (as Z:\...).
run_linux() { "$linux_render" --quiet --plugin "$linux_bundle" "$@"; }
run_windows() { "$wine" "$windows_render" --quiet --plugin "$windows_bundle" "$@"; }

#-------------------------------------------------------------------------------------------
# Renders. A second of pink noise and a tone burst, so that both ears' responses and the tails
# carry signal across the band, low enough that no render clips (a clipped sample would hide
# a difference).
input=$out/input.wav
sox -R -n -r 48000 -c 1 -b 32 -e floating-point "$input" synth 1 pinknoise vol 0.06 : synth 0.25 sine 700 vol 0.1

# Largest difference over the Linux render's peak, as a number awk can compare.
relative_difference() {
    local peak difference
    peak=$(sox "$1" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
    difference=$(sox -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
    awk -v p="$peak" -v d="$difference" 'BEGIN {
        if (d == "-inf") { print 0; exit }
        printf "%.3g\n", 10 ^ ((d - p) / 20) }'
}

compare() {
    local name=$1 linux=$2 windows=$3
    if [ ! -s "$windows" ]; then
        fail "$name: the Windows render wrote nothing"
        return
    fi
    if [ "$(soxi -s "$linux")" != "$(soxi -s "$windows")" ]; then
        fail "$name: lengths differ ($(soxi -s "$linux") and $(soxi -s "$windows") samples)"
        return
    fi
    local r peak
    peak=$(sox "$linux" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
    if ! awk -v p="$peak" 'BEGIN { exit !(p < -1) }'; then
        fail "$name: the Linux render peaks at $peak dBFS: too loud to compare"
        return
    fi
    r=$(relative_difference "$linux" "$windows")
    if awk -v r="$r" 'BEGIN { exit !(r <= 1e-5) }'; then
        echo "ok   $name: difference $r of the peak"
    else
        fail "$name: difference $r of the peak (limit 1e-5)"
    fi
}

# name | options (one line, split by the shell as written)
placements=(
    "wide-left|--set focal=Wide --set pan=-70 --set depth=30"
    "medium-centre|--set focal=Medium --set pan=0 --set depth=50"
    "tight-right|--set focal=Tight --set pan=45 --set depth=80"
    "closeup|--set focal=Close-Up --set pan=-20 --set depth=5"
    "room|--set focal=Medium --set environment=Medium_Wood_Room --set pan=30 --set depth=60"
    "echo|--set focal=Tight --set delayTime=180 --set delayLevel=60 --set pan=-40"
    "send|--set focal=Wide --set environment=Large_Concrete_Room --set wetSend=on --send SEND"
    "automation|--set focal=Medium --automate pan=0s:-100,1s:100 --automate depth=0s:10,0.5s:90,1s:20"
)

started=$SECONDS
for row in "${placements[@]}"; do
    name=${row%%|*}
    read -r -a options <<< "${row#*|}"
    linux_options=() windows_options=()
    for o in "${options[@]}"; do
        o=${o//_/ }
        linux_options+=("${o//SEND/$out/linux/$name-send.wav}")
        windows_options+=("${o//SEND/$out/windows/$name-send.wav}")
    done
    if ! run_linux "${linux_options[@]}" "$input" "$out/linux/$name.wav"; then
        fail "$name: the Linux render failed"
        continue
    fi
    if ! run_windows "${windows_options[@]}" "$input" "$out/windows/$name.wav"; then
        fail "$name: the Windows render failed under Wine"
        continue
    fi
    compare "$name" "$out/linux/$name.wav" "$out/windows/$name.wav"
    if [ -f "$out/linux/$name-send.wav" ]; then
        compare "$name (send)" "$out/linux/$name-send.wav" "$out/windows/$name-send.wav"
    fi
done

# Paths with spaces and non-ASCII letters, read from Windows' wide-character command line.
unicode_dir="$out/windows/ünï cødé dir"
mkdir -p "$unicode_dir"
cp "$input" "$unicode_dir/ñame with space.wav"
if run_windows --set pan=25 "$unicode_dir/ñame with space.wav" "$unicode_dir/é.wav" && [ -s "$unicode_dir/é.wav" ] \
        && run_linux --set pan=25 "$input" "$out/linux/unicode.wav"; then
    compare "non-ASCII paths" "$out/linux/unicode.wav" "$unicode_dir/é.wav"
else
    fail "non-ASCII paths: lumivox-render.exe did not render from and to them"
fi

# FLAC in and out: the Windows renderer decodes and encodes through its own libFLAC. A 24-bit
# input gives 24-bit outputs, whose step stays well inside the limit.
flac_input=$out/input.flac
sox "$input" -b 24 "$flac_input"
flac_options=(--set focal=Tight --set environment="Small Wood Room" --set pan=55 --set depth=40)
if ! run_linux "${flac_options[@]}" "$flac_input" "$out/linux/flac.flac"; then
    fail "flac: the Linux render failed"
elif ! run_windows "${flac_options[@]}" "$flac_input" "$out/windows/flac.flac"; then
    fail "flac: the Windows render failed under Wine"
elif [ "$(soxi -t "$out/windows/flac.flac" 2>/dev/null)" != flac ]; then
    fail "flac: the Windows render is not a FLAC file"
else
    compare "flac" "$out/linux/flac.flac" "$out/windows/flac.flac"
fi
echo "test-windows: renders in $((SECONDS - started)) s"

#-------------------------------------------------------------------------------------------
# Saved state across platforms: every parameter's value as the other platform lists it.
started=$SECONDS
listing() { tail -n +2 | tr -d '\r'; }

state_case() {
    local from=$1 to=$2
    shift 2
    local saved=$out/$from.state
    "run_$from" --list-params "$@" --save-state "$saved" | listing > "$out/$from-set.txt" \
        || { fail "state: $from could not save"; return; }
    "run_$to" --list-params --load-state "$saved" | listing > "$out/$to-loaded.txt" \
        || { fail "state: $to could not load $from's state"; return; }
    "run_$to" --list-params | listing > "$out/$to-defaults.txt" || { fail "state: $to could not list"; return; }

    if cmp -s "$out/$to-defaults.txt" "$out/$to-loaded.txt"; then
        fail "state $from -> $to: the loaded state left every parameter at its default"
    elif diff -u "$out/$from-set.txt" "$out/$to-loaded.txt"; then
        echo "ok   state $from -> $to: every parameter equal"
    else
        fail "state $from -> $to: parameters differ (above)"
    fi
}

state_case linux windows --set pan=-37.5 --set depth=61.25 --set focal=Close-Up --set divergenceManual=on \
    --set divergence=42 --set delayTime=180 --set delayLevel=33 --set environment="Large Glass Room" \
    --set wetSend=on --set sendToReverb=on --set inputGain=-4.5 --set outputGain=2.25 --set softBypass=on
state_case windows linux --set pan=81 --set depth=12.5 --set focal=Tight --set divergenceManual=off \
    --set delayTime=420 --set delayLevel=75 --set environment=Forest --set inputGain=3 --set outputGain=-7.75
echo "test-windows: state round trips in $((SECONDS - started)) s"

#-------------------------------------------------------------------------------------------
# The plug-in's DLL exports its entry points and nothing else (beside them only its own
# directory listing, which tools and tests read from outside): its FFTW and C++ runtime stay its
# own in a host's process.
exports=$(x86_64-w64-mingw32-objdump -p "$windows_bundle/Contents/x86_64-win/Lumivox.vst3" \
          | awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && /^\t\[/ { print $NF } table && /^$/ { table = 0 }' \
          | sort | tr '\n' ' ')
unexpected=$(tr ' ' '\n' <<< "$exports" | grep -v -x -E 'GetPluginFactory|InitDll|ExitDll|lumivoxInstanceDirectoryText|' || true)
if [ -n "$exports" ] && [ -z "$unexpected" ]; then
    echo "ok   the DLL exports only its entry points: $exports"
else
    fail "the DLL exports more than its entry points: ${unexpected:-(no export table found)}"
fi

#-------------------------------------------------------------------------------------------
# The editor under Wine: it fails when no typeface draws the Chinese tooltips; a shown tooltip
# must change the picture.
started=$SECONDS
if "$wine" "$windows_snapshot" "$out/editor" > "$out/editor.log" 2>&1; then
    if [ -s "$out/editor/editor-tooltip.png" ] && ! cmp -s "$out/editor/editor.png" "$out/editor/editor-tooltip.png"; then
        echo "ok   editor: drawn with its tooltip ($out/editor/editor-tooltip.png)"
    else
        fail "editor: no tooltip in the picture"
    fi
else
    cat "$out/editor.log" >&2
    fail "editor: EditorSnapshot.exe failed under Wine"
fi
echo "test-windows: editor in $((SECONDS - started)) s"

/usr/lib/wine/wineserver -k 2>/dev/null || true

if [ "$failures" -gt 0 ]; then
    echo "test-windows: $failures failure(s)" >&2
    exit 1
fi
echo "test-windows: all passed"
