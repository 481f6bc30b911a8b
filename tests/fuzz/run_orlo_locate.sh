#!/bin/sh
# Fuzzes the linker's locating (controls and section records in) with address
# and undefined-behaviour checks.
# Usage: tests/fuzz/run_orlo_locate.sh [seconds (600)] [build directory (build-fuzz-orlo)]
# New inputs go to the build directory; the starting inputs in
# tests/fuzz/corpus/orlo_locate/ are read only.
exec "$(dirname "$0")/run_orlo_target.sh" locate 70000 "$@"
