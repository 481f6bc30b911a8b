#!/bin/sh
# Fuzzes the linker's invocation parser (command-file text in) with address
# and undefined-behaviour checks.
# Usage: tests/fuzz/run_orlo_invocation.sh [seconds (600)] [build directory (build-fuzz-orlo)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orlo_invocation/ are read only.
exec "$(dirname "$0")/run_orlo_target.sh" invocation 70000 "$@"
