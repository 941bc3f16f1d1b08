#!/usr/bin/env bash
# The stall probe reports a stall it is made to suffer (the whole process stopped for 400 ms)
# with at least that lateness, as it happens and in its summary. Only that stall is checked: the
# machine may add its own.
#
#   tests/daw/stall-probe-test.sh <StallProbe>
set -uo pipefail
probe=${1:?StallProbe}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

"$probe" --bogus >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown option is not a usage error"

"$probe" --period-us 2000 --threshold-us 100000 >"$out" &
pid=$!
sleep 0.3
kill -STOP "$pid"
sleep 0.4
kill -CONT "$pid"
sleep 0.3
kill -TERM "$pid"
wait "$pid" || fail "the probe ended with status $?"

# At least one core's wake-up came some 400 ms late (the stop), and the summary counts it.
awk '$1 == "STALL" && $3 >= 300000 { found = 1 } END { exit !found }' "$out" || fail "no stall of 300 ms or more reported"
grep -q '^PROBE [0-9]* [0-9]* [0-9]* [0-9]*$' "$out" || fail "no summary line"
longest=$(awk '$1 == "PROBE" { print $3 }' "$out")
[ "$longest" -ge 300000 ] || fail "the summary's longest lateness is $longest us"
echo "stall probe: the stop was reported ($longest us late)"
