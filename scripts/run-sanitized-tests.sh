#!/usr/bin/env bash
# Builds the processor's threading, render and state tests with clang's sanitizers and runs
# them: AddressSanitizer with UndefinedBehaviorSanitizer (in the fuzzing build, build-fuzz/)
# and ThreadSanitizer (build-tsan/). Exits non-zero when a test fails or a sanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export CC=clang-14 CXX=clang++-14

cmake -S . -B build-fuzz -DLUMIVOX_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j"$jobs" --target SanitizedProcessorTests
cmake -S . -B build-tsan -DLUMIVOX_BUILD_TSAN_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-tsan -j"$jobs" --target ThreadSanitizedProcessorTests

run_headless=()
if [ -z "${DISPLAY:-}" ]; then
    run_headless=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "${run_headless[@]}" build-fuzz/SanitizedProcessorTests --gtest_brief=1

echo "== ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "${run_headless[@]}" build-tsan/ThreadSanitizedProcessorTests --gtest_brief=1
