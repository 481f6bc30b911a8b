#!/bin/sh
# Fuzzes the linker's input pass (object modules and libraries in) with address
# and undefined-behaviour checks.
# Usage: tests/fuzz/run_orlo_input.sh [seconds (600)] [build directory (build-fuzz-orlo)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orlo_input/ are read only.
exec "$(dirname "$0")/run_orlo_target.sh" input 20000 "$@"
