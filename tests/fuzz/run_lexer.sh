#!/bin/sh
# Builds the lexer fuzz target with clang and runs it over its corpus.
# Usage: tests/fuzz/run_lexer.sh [seconds]   (default 300)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz-lexer"
secs=${1:-300}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORMA_FUZZ=ON -DORMA_TESTS=ON >/dev/null
cmake --build "$build" -j8 --target fuzz_lexer
# New inputs go to the build directory, never to a fresh temporary one.
work=$build/fuzz-lexer-corpus
mkdir -p "$work"
"$build/bin/fuzz_lexer" -max_total_time="$secs" -max_len=20000 -timeout=10 \
  -rss_limit_mb=4096 "$work" "$root/tests/fuzz/corpus/lexer" >/dev/null
echo "fuzz_lexer: no crash in $secs s; corpus in $work"
