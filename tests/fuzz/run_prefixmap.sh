#!/bin/sh
# Builds the prefix map fuzz target with clang and runs it over its corpus.
# Usage: tests/fuzz/run_prefixmap.sh [seconds]   (default 300)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz-prefixmap"
secs=${1:-300}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON -DORMA_TESTS=ON >/dev/null
cmake --build "$build" -j8 --target fuzz_prefixmap
work=$(mktemp -d)
cp "$root"/tests/fuzz/corpus/prefixmap/* "$work"/
"$build/bin/fuzz_prefixmap" -max_total_time="$secs" -max_len=4096 -timeout=10 \
  -rss_limit_mb=4096 "$work" "$root/tests/fuzz/corpus/prefixmap" >/dev/null
echo "fuzz_prefixmap: no crash in $secs s; corpus in $work"
