#!/bin/sh
# Fuzzes the linker's type merger (a script of type bodies, runs and comparisons) with address
# and undefined-behaviour checks.
# Usage: tests/fuzz/run_orlo_types.sh [seconds (600)] [build directory (build-fuzz-orlo)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orlo_types/ are read only.
exec "$(dirname "$0")/run_orlo_target.sh" types 8192 "$@"
