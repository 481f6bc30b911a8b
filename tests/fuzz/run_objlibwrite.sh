#!/bin/sh
# Fuzzes the library writer: inputs read as a library or a module are
# written again and must read back the same.
# usage: run_objlibwrite.sh [seconds (600)] [build directory (build-fuzz)]
# New inputs go to tests/fuzz/corpus-objlibwrite/ (not kept); the starting
# inputs in tests/fuzz/corpus/objreader/ are read only.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-600}
build=${2:-$root/build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON
fi
cmake --build "$build" --target fuzz_objlibwrite -j8
work="$root/tests/fuzz/corpus-objlibwrite"
mkdir -p "$work"
exec "$build/bin/fuzz_objlibwrite" -max_total_time="$secs" -max_len=16384 -timeout=10 \
  -print_final_stats=1 "$work" "$here/corpus/objreader"
