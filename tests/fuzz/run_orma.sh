#!/bin/sh
# Fuzzes a complete assembler run (controls, pre-pass, all passes, listing,
# object) with address and undefined-behaviour checks.
# Usage: tests/fuzz/run_orma.sh [seconds (900)] [build directory (build-fuzz-orma)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orma/ are read only.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-900}
build=${2:-$root/build-fuzz-orma}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fuzz_orma -j8
work=$build/fuzz-orma-corpus
scratch=$build/fuzz-orma-scratch
mkdir -p "$work" "$scratch"
# Files a source names without a directory land in the scratch directory.
cd "$scratch"
# A report of the undefined-behaviour checks ends the run like a crash.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
shift 2 2>/dev/null || shift $#
# Further arguments go to the fuzzer (e.g. -fork=8). The files the runs left
# in the scratch directory go when the fuzzer ends; crash inputs are kept in
# the build directory.
status=0
"$build/bin/fuzz_orma" -max_total_time="$secs" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" "$@" "$work" \
  "$here/corpus/orma" || status=$?
cd "$build" && rm -rf "$scratch"
exit $status
