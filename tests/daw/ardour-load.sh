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
#
# Beside each session runs the stall probe when the tests are built (StallProbe, or
# LUMIVOX_STALL_PROBE; "none" for no probe): a thread on each core at the highest real-time
# priority, waking every LUMIVOX_STALL_PERIOD_US (default 10000) and reporting every wake-up
# late by more than a sixth of the audio period (at most 500 us). Only the machine can hold such
# a thread off, so a reading over 100 % with a stall overlapping its cycles is the machine's; the
# table counts the others apart ("alone"). It catches every stall longer than its period and a
# shorter one at the odds of its length against the period: waking every millisecond it catches
# more, but on a virtual machine the wake-ups themselves raise Ardour's load by tens of points.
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
probe=${LUMIVOX_STALL_PROBE:-$root/build/tests/StallProbe}
if [ "$probe" != none ] && [ ! -x "$probe" ]; then
    [ -z "${LUMIVOX_STALL_PROBE:-}" ] || { echo "no stall probe at $probe"; exit 1; }
    probe=none
fi

[[ $tracks =~ ^[1-9][0-9]*$ ]] || { echo "N must be a positive number"; exit 2; }
[[ $buffer =~ ^[1-9][0-9]*$ ]] || { echo "the buffer size must be a positive number"; exit 2; }
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "LUMIVOX_LOAD_ROUNDS must be a positive number"; exit 2; }
[[ ${LUMIVOX_STALL_PERIOD_US:-1} =~ ^[1-9][0-9]*$ ]] || { echo "LUMIVOX_STALL_PERIOD_US must be a positive number"; exit 2; }
period_us=$((buffer * 1000000 / 48000))
stall_us=$((period_us / 6 < 500 ? period_us / 6 : 500))
probe_period_us=${LUMIVOX_STALL_PERIOD_US:-10000}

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
watcher=
cleanup() {
    # A session or probe still running (interrupted) goes with us.
    for pid in $child $watcher; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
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
declare -A means overruns alone
# stalls LOG PROBE_LOG: "<stalls in the measured time> <longest, ms> <readings over 100 % that no
# stall explains>". A reading follows its overrun within a sampling interval and two periods; a
# stall explains it when the two overlap.
stalls() {
    cat "$1" "$2" | awk -v window=$((5000 + 2 * period_us)) '
        $1 == "MEASURED" { start = $2; end = $3 }
        $1 == "OVER"     { over[++overs] = $2 }
        $1 == "STALL"    { n++; woke[n] = $2; late[n] = $3 }
        END {
            count = 0; longest = 0
            for (i = 1; i <= n; i++)
                if (woke[i] >= start && woke[i] - late[i] <= end) {
                    count++
                    if (late[i] > longest) longest = late[i]
                }
            unexplained = 0
            for (j = 1; j <= overs; j++) {
                explained = 0
                for (i = 1; i <= n && !explained; i++)
                    if (woke[i] >= over[j] - window && woke[i] - late[i] <= over[j]) explained = 1
                unexplained += !explained
            }
            printf "%d %.1f %d\n", count, longest / 1000, unexplained
        }'
}

# measure NAME PLUGIN: one session, one table row; its mean load and overrun readings are kept
# for the rounds' summary.
measure() {
    local name=$1 plugin=$2 status result stalled="-" unexplained="-"
    export DAW_DIR=$work/$plugin-$round PLUGIN=$plugin
    mkdir -p "$DAW_DIR"
    if [ "$probe" != none ]; then
        "$probe" --period-us "$probe_period_us" --threshold-us "$stall_us" >"$DAW_DIR.stalls" 2>&1 &
        watcher=$!
    fi
    timeout --kill-after=10 "$limit" "$luasession" "$here/ardour/load.lua" >"$DAW_DIR.log" 2>&1 &
    child=$!
    wait "$child"
    status=$?
    child=
    if [ -n "$watcher" ]; then
        kill -TERM "$watcher" 2>/dev/null
        wait "$watcher" 2>/dev/null
        watcher=
        # shellcheck disable=SC2046
        set -- $(stalls "$DAW_DIR.log" "$DAW_DIR.stalls")
        stalled="$1/$2"
        unexplained=$3
        grep -q '^PROBE .* 0 [0-9]*$' "$DAW_DIR.stalls" && echo "$name: the stall probe ran without real-time priority"
    fi
    result=$(grep -m1 '^RESULT ' "$DAW_DIR.log")
    if [ $status -ne 0 ] || [ -z "$result" ]; then
        echo "$name: luasession ended with status $status: $(grep -E -m1 'Error|assert|Fatal' "$DAW_DIR.log")"
        failures=$((failures + 1))
        return
    fi
    # shellcheck disable=SC2086
    set -- $result
    rows+=("$(printf '%-26s %6s %7s %7s %7s %11s %6s %10s %6s %13s %9s' "$name" "${10}" "$2" "$3" "${13}" "$4/$5" "$6" "$stalled" "$unexplained" "${11}/${12}" "$7")")
    means[$plugin]+="$2 "
    overruns[$plugin]+="$4 "
    alone[$plugin]+="$unexplained "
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

printf '%-26s %6s %7s %7s %7s %11s %6s %10s %6s %13s %9s\n' "session" "insert" "mean %" "max %" "busy %" ">100 %" "xruns" "stalls/ms" "alone" "insert us" "master dB"
for row in "${rows[@]}"; do
    echo "$row"
done
echo "mean, max: Ardour's DSP load sampled every 5 ms (it follows a late cycle at once and falls" \
     "back slowly); busy: the process threads' CPU time over the measured time;" \
     ">100 %: samples just after a cycle that overran (a lower bound" \
     "on overruns); xruns: Ardour's count, with the Dummy backend only cycles skipped while the graph" \
     "was locked; stalls/ms: the probe's late wake-ups (over $stall_us us) in the measured time / the" \
     "longest, in ms; alone: readings over 100 % that no stall overlaps; insert us: each plug-in's time per cycle, mean of the instances / longest, in us" \
     "(a $buffer-sample cycle lasts $((buffer * 1000000 / 48000)) us)"
if [ "$rounds" -gt 1 ]; then
    # median MEANS...: the middle one (the mean of the middle two for an even count).
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    echo
    echo "over $rounds rounds: median of the mean loads; readings over 100 %, round by round; of them" \
         "those no stall overlaps"
    for plugin in none reverb lumivox; do
        # shellcheck disable=SC2086
        printf '  %-8s %6s %%   %-24s %s\n' "$plugin" "$(median ${means[$plugin]:-0})" "${overruns[$plugin]:-}" "${alone[$plugin]:-}"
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
