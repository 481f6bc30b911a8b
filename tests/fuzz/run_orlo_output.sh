#!/bin/sh
# Fuzzes the linker's second reading of a module and its output pass (one object file in) with address
# and undefined-behaviour checks.
# Usage: tests/fuzz/run_orlo_output.sh [seconds (600)] [build directory (build-fuzz-orlo)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orlo_output/ are read only.
exec "$(dirname "$0")/run_orlo_target.sh" output 65536 "$@"
