#!/bin/sh
# Fuzzes the linker's type merger (a script of type bodies, runs and comparisons) with address
# and undefined-behaviour checks.
# Usage: tests/fuzz/run_orlo_types.sh [seconds (600)] [build directory (build-fuzz-orlo)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orlo_types/ are read only.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-600}
build=${2:-$root/build-fuzz-orlo}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fuzz_orlo_types -j8
work=$build/fuzz-orlo-types-corpus
mkdir -p "$work"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [ $# -ge 2 ]; then shift 2; else shift $#; fi
exec "$build/bin/fuzz_orlo_types" -max_total_time="$secs" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$@" "$work" "$here/corpus/orlo_types"
