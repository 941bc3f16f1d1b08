#!/usr/bin/env bash
# Builds the sanitised fuzz targets and runs every saved input through its target once: the
# minimised corpus of each target (corpus/<target>) and the inputs of faults found before
# (regressions/<target>). Exits non-zero when a target crashes, hangs, a sanitizer reports,
# or the build fails.
#
#   tests/fuzz/replay.sh                 # build in build-fuzz next to the sources
#   LUMIVOX_FUZZ_BUILD_DIR=/some/dir tests/fuzz/replay.sh
#   LUMIVOX_BUILD_LOCK=/tmp/lumivox.build.lock tests/fuzz/replay.sh   # build under a flock
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${LUMIVOX_FUZZ_BUILD_DIR:-$source_dir/build-fuzz}"
fuzz_dir="$source_dir/tests/fuzz"
targets=(FuzzRuntimeModel FuzzDelayModel FuzzEnvironmentModel FuzzSavedState)

cc="${LUMIVOX_FUZZ_CC:-clang-14}"
cxx="${LUMIVOX_FUZZ_CXX:-clang++-14}"
if ! command -v "$cxx" > /dev/null; then
    echo "replay.sh: $cxx not found (Debian packages clang-14 and libfuzzer-14-dev)" >&2
    exit 1
fi

locked() {
    if [[ -n "${LUMIVOX_BUILD_LOCK:-}" ]]; then
        flock "$LUMIVOX_BUILD_LOCK" "$@"
    else
        "$@"
    fi
}

# ccache is picked up by the project's own CMake when it is installed.
locked env CC="$cc" CXX="$cxx" cmake -S "$source_dir" -B "$build_dir" \
    -DLUMIVOX_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
locked cmake --build "$build_dir" -j"$(nproc)" --target LumivoxFuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=0
for target in "${targets[@]}"; do
    folders=("$fuzz_dir/corpus/$target")
    [[ -d "$fuzz_dir/regressions/$target" ]] && folders+=("$fuzz_dir/regressions/$target")
    mapfile -d '' inputs < <(find "${folders[@]}" -type f -print0 | sort -z)
    if [[ ${#inputs[@]} -eq 0 ]]; then
        echo "replay.sh: no corpus for $target in $fuzz_dir/corpus/$target" >&2
        failed=1
        continue
    fi

    log="$build_dir/replay-$target.log"
    # Given files instead of folders, a libFuzzer binary runs each input once and stops.
    if "$build_dir/$target" -rss_limit_mb=4096 -timeout=60 "${inputs[@]}" > "$log" 2>&1; then
        echo "$target: ${#inputs[@]} inputs replayed, no crash"
    else
        echo "$target: FAILED replaying its inputs (full log: $log)" >&2
        grep -E "^Running:" "$log" | tail -n 1 >&2 || true
        grep -E "ERROR|SUMMARY|check failed|^ +#[0-9]+ " "$log" | head -n 24 >&2 || true
        failed=1
    fi
done

exit "$failed"
