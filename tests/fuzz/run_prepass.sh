#!/bin/sh
# Builds the pre-pass fuzz target with clang and runs it (default ten minutes).
# Usage: tests/fuzz/run_prepass.sh [seconds]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz-prepass
secs=${1:-600}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON -DORMA_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_prepass -j8
work=$build/fuzz-prepass-corpus
mkdir -p "$work"
cd "$build"
# -close_fd_mask=1: the fatal blocks printed to standard output are not shown.
exec "$build/bin/fuzz_prepass" -max_total_time="$secs" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -close_fd_mask=1 "$work" "$root/tests/fuzz/corpus/prepass"
