#!/usr/bin/env bash
# Times the link of 1,000 generated modules (100,000 publics, 100,000
# externals) without a map (NOPRINT), with the map, and with the map and the
# cross-reference listing. The map's lists are built from sorted names and
# hashed tables, so the time with the map should stay a small multiple of
# the time without it.
# usage: bench/link_map.sh [BUILD_DIR] [MODULES] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
modules=${2:-1000}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target orlo lit_mkobj -j8 > /dev/null
python3 "$here/gen_link.py" "$modules" 100 "$work/in" "$build/bin/lit_mkobj"
base=$(sed 's/ NOPRINT / /' "$work/in/link.cmd")

printf '%-24s %8s %10s %9s %12s\n' "link" "modules" "publics" "seconds" "map bytes"
for variant in nomap map map+ixref; do
  case $variant in
  nomap) extra="NOPRINT" ;;
  map) extra="PRINT($work/out.m66)" ;;
  map+ixref) extra="PRINT($work/out.m66) IXREF" ;;
  esac
  printf '%s %s\n' "$base" "$extra" > "$work/link.cmd"
  best=
  for ((r = 0; r < rounds; r++)); do
    rm -f "$work/out.m66"
    # Exit code 1 (warnings) is expected: the code passes 64 KB.
    rc=0
    /usr/bin/time -f "%e" -o "$work/time" "$build/bin/orlo" "@$work/link.cmd" > "$work/log" 2>&1 || rc=$?
    [ $rc -le 1 ] || { tail -20 "$work/log"; exit 1; }
    s=$(tail -n 1 "$work/time")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $s < $best else 1)"; then best=$s; fi
  done
  grep -q "0 ERROR(S)" "$work/log" || { tail -20 "$work/log"; exit 1; }
  size=$( [ -e "$work/out.m66" ] && wc -c < "$work/out.m66" || echo 0)
  printf '%-24s %8d %10d %9s %12s\n' "$variant" "$modules" $((modules * 100)) "$best" "$size"
done
