#!/usr/bin/env bash
# The plug-in's shared objects neither export nor import FFTW: its copy is private, so a host's
# or another plug-in's FFTW can never stand in for it, nor it for theirs.
#   exported-symbols-test.sh SHARED_OBJECT...
set -euo pipefail
failed=0
for library in "$@"; do
    if [ ! -f "$library" ]; then
        echo "FAIL: $library is missing" >&2
        failed=1
        continue
    fi
    fftw_symbols=$(nm -D "$library" | grep -i fftw || true)
    needed=$(readelf -d "$library" | grep NEEDED | grep -i fftw || true)
    if [ -n "$fftw_symbols" ] || [ -n "$needed" ]; then
        echo "FAIL: $library shares FFTW with its process:" >&2
        echo "$needed" | head -n 3 >&2
        echo "$fftw_symbols" | head -n 10 >&2
        failed=1
    else
        echo "ok   $library: $(nm -D --defined-only "$library" | wc -l) dynamic symbols, none of FFTW; no libfftw3f needed"
    fi
done
exit "$failed"
