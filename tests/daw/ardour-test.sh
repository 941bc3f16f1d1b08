#!/usr/bin/env bash
# Lumivox in Ardour 7, headless (luasession, Dummy backend), with its own temporary home and
# session folders: pink noise recorded from the backend, played back through the plug-in and
# recorded again at several positions and bypassed, with "Send To Reverb" off and on, in both setups the
# README describes, each run repeated. Fails on any host crash or wrong measure.
#
#   tests/daw/ardour-test.sh VST3|LV2 <bundle>
#
# LUMIVOX_DAW_REPEATS (default 3) sets the repeats; LUMIVOX_DAW_KEEP=1 keeps the work folder.
set -uo pipefail

format=${1:?format VST3 or LV2}
bundle=${2:?bundle}
repeats=${LUMIVOX_DAW_REPEATS:-3}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=measure.sh
source "$here/measure.sh"

luasession=/usr/lib/ardour7/luasession
if [ ! -x "$luasession" ]; then
    echo "Ardour 7 is not installed (scripts/install-deps.sh installs it): skipped"
    exit 77
fi
if [ ! -d "$bundle" ]; then
    echo "FAIL: no bundle at $bundle"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivox-ardour.XXXXXX")
if [ "${LUMIVOX_DAW_KEEP:-0}" = 1 ]; then
    echo "work folder: $work"
else
    trap 'rm -rf "$work"' EXIT
fi

# What Debian's ardour7 wrappers set, a home of our own, the bundle in it.
# shellcheck source-path=SCRIPTDIR source=ardour-home.sh
source "$here/ardour-home.sh"
export FORMAT=$format
ardour_home "$work" "$format" "$bundle" || exit $?

# run NAME SCRIPT: one luasession; a non-zero status (a crash among them) is a failure.
run() {
    local name=$1 script=$2 status
    "$luasession" "$here/ardour/$script" >"$work/$name.log" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
        fail "$name: luasession ended with status $status ($(grep -E -m1 'Error|free|corrupt|invalid pointer|Fatal' "$work/$name.log"))"
        return 1
    fi
}

started=$SECONDS
for setup in main send; do
    export DAW_DIR=$work/$setup SETUP=$setup
    mkdir -p "$DAW_DIR"
    echo "== $format, setup $setup"
    run "$setup-session" session.lua && grep -h '^setup' "$work/$setup-session.log"
    run "$setup-record" record.lua || continue

    mkdir -p "$DAW_DIR/export"
    for repeat in $(seq 1 "$repeats"); do
        for send in 0 1; do
            export SEND=$send
            tag=r$repeat-send$send
            run "$setup-$tag" render.lua
            # Each take's channel files become the main pair and, in the send setup, the send
            # pair; only the last 0.5 s counts, well after any crossfade from the last position.
            grep '^TAKE ' "$work/$setup-$tag.log" | while read -r _ name files; do
                # shellcheck disable=SC2086
                sox -V1 -M $files "$work/take.wav" trim -0.5 \
                    && sox -V1 "$work/take.wav" "$DAW_DIR/export/$tag-$name-main.wav" remix 1 2 \
                    && if [ $setup = send ]; then
                           sox -V1 "$work/take.wav" "$DAW_DIR/export/$tag-$name-send.wav" remix 3 4
                       fi
            done
        done
    done

    # Every run must have recorded every take, crash or no crash.
    expected=5
    [ $setup = send ] && expected=10
    for repeat in $(seq 1 "$repeats"); do
        for send in 0 1; do
            found=$(ls "$DAW_DIR/export/r$repeat-send$send"-*.wav 2>/dev/null | wc -l)
            [ "$found" -eq $expected ] || fail "$setup r$repeat send $send: $found of $expected takes"
        done
    done

    echo "-- main output, environment Off then Medium Wood Room"
    for file in "$DAW_DIR"/export/*-main.wav; do
        case $(basename "$file") in
            *off-pan0-main.wav)   check_image "$file" right 3 ;;
            *off-pan0.5-main.wav) check_image "$file" centre 0.4 ;;
            *off-pan1-main.wav)   check_image "$file" left 3 ;;
            # In a room the default focal mode (Wide) renders the room's own wide impulse,
            # the same at every Pan.
            *room-pan0-main.wav)  check_alive "$file" ;;
            # Bypassed, the mono source comes out of both channels alike.
            *bypass-pan0-main.wav) check_image "$file" centre 0.1 ;;
        esac
    done
    # Routing the reflections to the send leaves the main output as it was (takes are not
    # sample-aligned: short stretches of pink noise differ by a few tenths of a dB).
    for file in "$DAW_DIR"/export/r*-send1-*-main.wav; do
        check_same_level "$file" "${file/-send1-/-send0-}" 1.5
    done

    if [ $setup = send ]; then
        echo "-- Reverb Send (track outputs 3-4)"
        for file in "$DAW_DIR"/export/*-send.wav; do
            case $(basename "$file") in
                *send0-*)            check_silent "$file" ;;
                *send1-off-*)        check_silent "$file" ;;
                *send1-bypass-*)     check_silent "$file" ;;
                *send1-room-*)       check_alive "$file" ;;
            esac
        done
    fi
done

echo "$format in Ardour: $((SECONDS - started)) s, $failures failure(s)"
[ $failures -eq 0 ]
