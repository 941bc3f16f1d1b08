#!/usr/bin/env bash
# Runs tests/daw/ardour-test.sh for several formats at the same time: each records from
# Ardour's Dummy backend in real time and mostly waits, so two sessions side by side cost
# no more wall time than one. Fails when any fails; skipped (77) only when all are skipped.
#
#   tests/daw/ardour-formats.sh VST3 <bundle> LV2 <bundle>
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/lumivox-ardour-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT

formats=()
pids=()
while [ $# -ge 2 ]; do
    "$here/ardour-test.sh" "$1" "$2" >"$logs/$1.log" 2>&1 &
    pids+=($!)
    formats+=("$1")
    shift 2
done

failed=0
skipped=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    status=$?
    echo "==== ${formats[$i]} (status $status)"
    cat "$logs/${formats[$i]}.log"
    case $status in
        0) ;;
        77) skipped=$((skipped + 1)) ;;
        *) failed=1 ;;
    esac
done

[ $failed -ne 0 ] && exit 1
[ $skipped -eq ${#pids[@]} ] && exit 77
exit 0
