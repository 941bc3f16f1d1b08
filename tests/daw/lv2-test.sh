#!/usr/bin/env bash
# The LV2 bundle outside any DAW: pink noise through it at Pan 0, 0.5 and 1 (set by the
# parameter's ID), the side checked by measurement, then every parameter through a saved and
# restored LV2 state, the values the plug-in reports to its host, and allocations in run().
#
#   tests/daw/lv2-test.sh <Lv2Apply> <bundle>
set -uo pipefail

tool=${1:?Lv2Apply}
bundle=${2:?bundle}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=measure.sh
source "$here/measure.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivox-lv2.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A home of its own: the user's model folder must not stand in for the bundle's copy.
export HOME=$work/home
mkdir -p "$HOME"

sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/pink.wav" synth 3 pinknoise vol 0.3 || exit 1

for pan in 0 0.5 1; do
    if ! "$tool" "$bundle" -i "$work/pink.wav" -o "$work/pan$pan.wav" -c pan "$pan"; then
        fail "Lv2Apply at pan $pan"
    fi
done
echo "-- main output"
for file in pan0:right:0.6 pan0.5:centre:0.4 pan1:left:0.6; do
    IFS=: read -r name side margin <<<"$file"
    [ -f "$work/$name.wav" ] && check_image "$work/$name.wav" "$side" "$margin"
done

echo "-- host bypass (lv2:enabled off): the source on both channels"
if "$tool" "$bundle" -i "$work/pink.wav" -o "$work/bypassed.wav" --bypassed; then
    # After the bypass's fade, each channel minus the source is silence.
    sox -V1 "$work/pink.wav" -c 2 "$work/pink-stereo.wav" remix 1 1
    sox -V1 -m -v 1 "$work/bypassed.wav" -v -1 "$work/pink-stereo.wav" "$work/bypass-residue.wav" trim 0.05
    for channel in 1 2; do
        residue=$(level_db "$work/bypass-residue.wav" "$channel" peak)
        source_level=$(level_db "$work/bypassed.wav" "$channel" rms)
        printf '  channel %s: %8s dB rms, residue %8s dB peak\n' "$channel" "$source_level" "$residue"
        check "bypassed channel $channel carries the source" 'r < -100 && s > -30' -v r="$residue" -v s="$source_level"
    done
else
    fail "Lv2Apply bypassed"
fi

echo "-- LV2 state"
"$tool" "$bundle" --state-check || fail "parameters through the LV2 state"

# A state saved by the 1.0.0 LV2 (before the plug-in answered patch:Get): it restores every value,
# and the plug-in reports every value after the restore and when asked.
fixture=$here/fixtures/lv2-state-1.0.0.ttl
echo "-- value reports, from a state saved by 1.0.0"
"$tool" "$bundle" --report-check "$fixture" || fail "values reported after a restore or on patch:Get"
echo "-- allocations in run()"
"$tool" "$bundle" --allocation-check "$fixture" || fail "allocation check of run() (above)"

echo "LV2 host: $failures failure(s)"
[ $failures -eq 0 ]
