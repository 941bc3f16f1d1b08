#!/usr/bin/env bash
# Runs lv2_validate on an LV2 bundle's Turtle with the LV2 vocabulary Debian's lv2-dev installs
# (lv2-dev's lv2_validate, which runs sordi's sord_validate). Any error fails.
#
#   tests/daw/lv2-validate.sh <Lumivox.lv2>
set -uo pipefail

bundle=${1:?bundle}
for tool in lv2_validate sord_validate; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
ttl=("$bundle"/*.ttl)
[ -f "${ttl[0]}" ] || { echo "FAIL: no Turtle in $bundle"; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
lv2_validate "${ttl[@]}" >"$log" 2>&1
status=$?
grep -v '^Skipping file' "$log"
if [ $status -ne 0 ] || grep -q '^error' "$log"; then
    echo "FAIL: lv2_validate found errors in $bundle"
    exit 1
fi
echo "ok: $bundle validates"
