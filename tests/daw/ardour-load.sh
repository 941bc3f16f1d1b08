#!/usr/bin/env bash
# Ardour's DSP load with N mono tracks of Lumivox, headless (luasession, Dummy backend, pink noise
# monitored live on every track, 48 kHz), against N tracks with no plug-in and N tracks of
# Ardour's ACE Reverb in the same run. Prints one table; it reports figures, not pass or fail,
# and fails only when a session cannot be built or run.
#
#   tests/daw/ardour-load.sh N BUFFER [VST3|LV2] [SETTING] [BUNDLE]
#
# SETTING is a focal mode (Wide, Medium, Tight, Close-Up; no environment) or an environment
# (Courtyard, "Medium Wood Room", ...; focal mode Wide); default Wide. BUNDLE defaults to the
# release bundle under build/. LUMIVOX_LOAD_SECONDS (default 20) sets the measured time,
# LUMIVOX_LOAD_SETTLE (default 8) the wait before it, LUMIVOX_LOAD_ROUNDS (default 1) how many
# times the three sessions run in turn (a shared machine's stalls land on one session or another;
# with several rounds each session's median shows past them), LUMIVOX_LOAD_RT_PRIORITY (default
# 80, 0 for none) the SCHED_FIFO priority of Ardour's process threads; LUMIVOX_DAW_KEEP=1 keeps
# the work folder.
set -uo pipefail

tracks=${1:?number of tracks}
buffer=${2:?buffer size in samples}
format=${3:-VST3}
setting=${4:-Wide}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case $format in
    VST3) bundle=${5:-$root/build/source/Lumivox_artefacts/Release/VST3/Lumivox.vst3} ;;
    LV2)  bundle=${5:-$root/build/source/Lumivox_artefacts/Release/LV2/Lumivox.lv2} ;;
    *)    echo "unknown format $format"; exit 2 ;;
esac
seconds=${LUMIVOX_LOAD_SECONDS:-20}
settle=${LUMIVOX_LOAD_SETTLE:-8}
rounds=${LUMIVOX_LOAD_ROUNDS:-1}
priority=${LUMIVOX_LOAD_RT_PRIORITY:-80}

[[ $tracks =~ ^[1-9][0-9]*$ ]] || { echo "N must be a positive number"; exit 2; }
[[ $buffer =~ ^[1-9][0-9]*$ ]] || { echo "the buffer size must be a positive number"; exit 2; }
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "LUMIVOX_LOAD_ROUNDS must be a positive number"; exit 2; }

focals=("Wide" "Medium" "Tight" "Close-Up")
environments=("Off" "Alleyway" "Forest" "Courtyard" "Corridor" "Snowy Field"
              "Small Wood Room" "Medium Wood Room" "Large Wood Room"
              "Small Concrete Room" "Medium Concrete Room" "Large Concrete Room"
              "Small Glass Room" "Medium Glass Room" "Large Glass Room")
focal=0
environment=0
found=0
for i in "${!focals[@]}"; do
    [ "${focals[$i]}" = "$setting" ] && { focal=$i; found=1; }
done
for i in "${!environments[@]}"; do
    [ "${environments[$i]}" = "$setting" ] && { environment=$i; found=1; }
done
if [ $found -eq 0 ]; then
    echo "unknown setting \"$setting\": one of ${focals[*]} or an environment (${environments[*]:1})"
    exit 2
fi

luasession=/usr/lib/ardour7/luasession
if [ ! -x "$luasession" ]; then
    echo "Ardour 7 is not installed (scripts/install-deps.sh installs it)"
    exit 1
fi
if [ ! -d "$bundle" ]; then
    echo "no bundle at $bundle"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivox-ardour-load.XXXXXX")
child=
cleanup() {
    # A session still running (interrupted) goes with us.
    if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
        kill "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    if [ "${LUMIVOX_DAW_KEEP:-0}" = 1 ]; then
        echo "work folder: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What Debian's ardour7 wrappers set, a home of our own, the bundle in it (ACE Reverb's LV2
# from the system's folder).
# shellcheck source-path=SCRIPTDIR source=ardour-home.sh
source "$here/ardour-home.sh"
ardour_home "$work" "$format" "$bundle" /usr/lib/lv2 || exit 1

export TRACKS=$tracks BUFFER=$buffer FORMAT=$format FOCAL=$focal ENVIRONMENT=$environment
export SETTLE=$settle MEASURE=$seconds RT_PRIORITY=$priority
# Building 64 sessions' worth of plug-ins on a busy machine takes a while; a hung host does not.
limit=$((settle + seconds + 60 + tracks * 2))

failures=0
rows=()
declare -A means overruns
# measure NAME PLUGIN: one session, one table row; its mean load and overrun readings are kept
# for the rounds' summary.
measure() {
    local name=$1 plugin=$2 status result
    export DAW_DIR=$work/$plugin-$round PLUGIN=$plugin
    mkdir -p "$DAW_DIR"
    timeout --kill-after=10 "$limit" "$luasession" "$here/ardour/load.lua" >"$DAW_DIR.log" 2>&1 &
    child=$!
    wait "$child"
    status=$?
    child=
    result=$(grep -m1 '^RESULT ' "$DAW_DIR.log")
    if [ $status -ne 0 ] || [ -z "$result" ]; then
        echo "$name: luasession ended with status $status: $(grep -E -m1 'Error|assert|Fatal' "$DAW_DIR.log")"
        failures=$((failures + 1))
        return
    fi
    # shellcheck disable=SC2086
    set -- $result
    rows+=("$(printf '%-26s %6s %7s %7s %7s %11s %6s %13s %9s' "$name" "${10}" "$2" "$3" "${13}" "$4/$5" "$6" "${11}/${12}" "$7")")
    means[$plugin]+="$2 "
    overruns[$plugin]+="$4 "
    [ "$8" -eq 0 ] || echo "$name: $8 of $tracks tracks carried no signal"
    rt=$9
}

echo "Ardour 7.3 headless, Dummy backend (pink noise), 48 kHz, $tracks mono tracks, buffer $buffer," \
     "${seconds} s measured after ${settle} s"
rt=0
sessions=("none|no plug-in" "reverb|ACE Reverb" "lumivox|Lumivox $format, $setting")
for ((round = 1; round <= rounds; round++)); do
    # Each round starts with another session, so that none always runs first or last.
    for ((k = 0; k < 3; k++)); do
        entry=${sessions[$(((round - 1 + k) % 3))]}
        name=${entry#*|}
        [ "$rounds" -eq 1 ] || name="$round: $name"
        measure "$name" "${entry%%|*}"
    done
done

printf '%-26s %6s %7s %7s %7s %11s %6s %13s %9s\n' "session" "insert" "mean %" "max %" "busy %" ">100 %" "xruns" "insert us" "master dB"
for row in "${rows[@]}"; do
    echo "$row"
done
echo "mean, max: Ardour's DSP load sampled every 5 ms (it follows a late cycle at once and falls" \
     "back slowly); busy: the process threads' CPU time over the measured time;" \
     ">100 %: samples just after a cycle that overran (a lower bound" \
     "on overruns); xruns: Ardour's count, with the Dummy backend only cycles skipped while the graph" \
     "was locked; insert us: each plug-in's time per cycle, mean of the instances / longest, in us" \
     "(a $buffer-sample cycle lasts $((buffer * 1000000 / 48000)) us)"
if [ "$rounds" -gt 1 ]; then
    # median MEANS...: the middle one (the mean of the middle two for an even count).
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    echo
    echo "over $rounds rounds: median of the mean loads; readings over 100 %, round by round"
    for plugin in none reverb lumivox; do
        # shellcheck disable=SC2086
        printf '  %-8s %6s %%   %s\n' "$plugin" "$(median ${means[$plugin]:-0})" "${overruns[$plugin]:-}"
    done
    # shellcheck disable=SC2086
    echo "  Lumivox above ACE Reverb: $(awk -v a="$(median ${means[lumivox]:-0})" -v b="$(median ${means[reverb]:-0})" 'BEGIN { printf "%.1f", a - b }') points (medians)"
fi
if [ "$priority" -gt 0 ] && [ "$rt" -eq 0 ]; then
    echo "process threads could not be given real-time scheduling: figures are without it"
elif [ "$priority" -gt 0 ]; then
    echo "process threads on SCHED_FIFO $priority ($rt threads); $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
fi
[ $failures -eq 0 ]
