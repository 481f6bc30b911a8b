#!/bin/sh
# Fuzzes the object module reader, the record decoders, the library API,
# the module tables and the dump.
# usage: run_objreader.sh [seconds (600)] [build directory (build-fuzz)]
# New inputs go to tests/fuzz/corpus-objreader/ (not kept); the starting
# inputs in tests/fuzz/corpus/objreader/ are read only.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-600}
build=${2:-$root/build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON
fi
cmake --build "$build" --target fuzz_objreader -j8
work="$root/tests/fuzz/corpus-objreader"
mkdir -p "$work"
exec "$build/bin/fuzz_objreader" -max_total_time="$secs" -max_len=16384 -timeout=10 \
  -print_final_stats=1 "$work" "$here/corpus/objreader"
