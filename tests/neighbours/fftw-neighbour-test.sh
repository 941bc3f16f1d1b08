#!/usr/bin/env bash
# Runs FftwNeighbour (a host process with another FFTW user planning on a thread of its own from
# before the first instance exists) several times, each in a process of its own: a fault shows
# only in some runs, at the moment the plug-in first plans: an abort, a crash, or a heap so
# damaged that the process spins (a run that outlives its time by far fails too).
#   fftw-neighbour-test.sh PROGRAM BUNDLE [RUNS] [SECONDS]   (LUMIVOX_NEIGHBOUR_RUNS overrides RUNS)
set -uo pipefail
program=$1 bundle=$2
runs=${LUMIVOX_NEIGHBOUR_RUNS:-${3:-5}}
seconds=${4:-2}

failed=0
for run in $(seq 1 "$runs"); do
    if output=$(timeout -k 5 $((seconds * 5 + 60)) "$program" "$seconds" "$bundle" 2>&1); then
        echo "run $run: $(tail -n 1 <<< "$output")"
    else
        status=$?
        echo "run $run: FAILED with status $status" >&2
        tail -n 5 <<< "$output" >&2
        failed=$((failed + 1))
    fi
done
echo "fftw-neighbour: $((runs - failed)) of $runs runs clean"
[ "$failed" -eq 0 ]
