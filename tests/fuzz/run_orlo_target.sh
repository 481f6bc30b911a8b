#!/bin/sh
# The one run of a linker fuzz target, shared by the run_orlo_*.sh scripts.
# Usage: run_orlo_target.sh NAME MAX-LEN [seconds (600)] [build directory
# (build-fuzz-orlo)] [libFuzzer options...]
# Builds fuzz_orlo_NAME with address and undefined-behaviour checks and runs
# it on a corpus in the build directory, starting from tests/fuzz/corpus/orlo_NAME/.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
name=$1
max_len=$2
shift 2
secs=${1:-600}
build=${2:-$root/build-fuzz-orlo}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target "fuzz_orlo_$name" -j8
work=$build/fuzz-orlo-$name-corpus
mkdir -p "$work"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [ $# -ge 2 ]; then shift 2; else shift $#; fi
exec "$build/bin/fuzz_orlo_$name" -max_total_time="$secs" -max_len="$max_len" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$@" "$work" "$here/corpus/orlo_$name"
