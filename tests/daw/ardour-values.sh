#!/usr/bin/env bash
# What Ardour 7's property controls read for the LV2, against what the plug-in plays: sets every
# parameter through Ardour's controls, saves the session and an Ardour preset, reloads the session
# and prints each control beside the saved value; then moves every control, loads the preset and
# prints them again. Exits 1 when a control reads other than the plug-in's value.
#
# Not in the test command: Ardour 7.3 keeps a numeric LV2 property's control value itself, saves
# none and takes none from the plug-in's patch:Set reports, so after a reload every control reads 0
# (docs/daw-tests.md, "LV2 property values"). The script shows what a later Ardour does.
#
#   tests/daw/ardour-values.sh <Lumivox.lv2>
set -uo pipefail

bundle=${1:?bundle}
here=$(cd "$(dirname "$0")" && pwd)
luasession=/usr/lib/ardour7/luasession
[ -x "$luasession" ] || { echo "Ardour 7 is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivox-values.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source-path=SCRIPTDIR source=ardour-home.sh
source "$here/ardour-home.sh"
ardour_home "$work" LV2 "$bundle" || exit $?
export FORMAT=LV2 SETUP=main DAW_DIR=$work/main
mkdir -p "$DAW_DIR"

saved="pan=0 depth=0.25 focal=2 divergenceManual=1 divergence=0.4 delayTime=0.3 delayLevel=0.5
       environment=7 wetSend=1 sendToReverb=1 inputGain=-3 outputGain=2.5 softBypass=0"
moved="pan=1 depth=0.9 focal=1 divergenceManual=0 divergence=0.9 delayTime=0.8 delayLevel=0.1
       environment=3 wetSend=0 sendToReverb=0 inputGain=5 outputGain=-5 softBypass=1"

run() {
    "$luasession" "$here/ardour/$1" >"$work/$2.log" 2>&1 || { echo "FAIL: $2: luasession ended with status $?"; exit 1; }
}
run session.lua session
VALUES=$saved STEP=set run values.lua set

mismatches=0
compare() {
    local log=$1
    echo "-- $2"
    for pair in $saved; do
        id=${pair%%=*} expected=${pair#*=}
        shown=$(awk -v id="$id" '$1 == "VALUE" && $2 == id { print $3 }' "$work/$log.log")
        if awk -v a="${shown:-nan}" -v b="$expected" 'BEGIN { exit !(a + 0 == a && (a - b < 1e-3 && b - a < 1e-3)) }'; then
            printf '  %-18s %8s\n' "$id" "$expected"
        else
            printf '  %-18s %8s  Ardour shows %s\n' "$id" "$expected" "${shown:-nothing}"
            mismatches=$((mismatches + 1))
        fi
    done
}
STEP="read" run values.lua read
compare read "after the reload"
VALUES=$moved STEP=preset run values.lua preset
compare preset "after loading the preset"

echo "$mismatches control(s) differ from the plug-in"
[ $mismatches -eq 0 ]
