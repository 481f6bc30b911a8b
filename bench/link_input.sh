#!/usr/bin/env bash
# Times orlo's input pass on generated modules: 250, 500 and 1,000 modules
# of 100 publics and 100 externals each (up to 100,000 publics), as object
# files and with the later half in a library that the dictionary scans
# take apart. The later phases of orlo do nothing yet, so the run time is
# the input pass; the time per public should stay flat as the input grows.
# usage: bench/link_input.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target orlo orlib lit_mkobj -j8 > /dev/null

printf '%-28s %8s %10s %9s %12s\n' "input" "modules" "publics" "seconds" "us/public"
for modules in 250 500 1000; do
  for kind in objects library; do
    dir=$work/$kind$modules
    if [ $kind = objects ]; then
      python3 "$here/gen_link.py" $modules 100 "$dir" "$build/bin/lit_mkobj"
    else
      python3 "$here/gen_link.py" $modules 100 "$dir" "$build/bin/lit_mkobj" $((modules / 2)) \
        "$build/bin/orlib"
    fi
    best=
    for ((r = 0; r < rounds; r++)); do
      /usr/bin/time -f "%e" -o "$work/time" "$build/bin/orlo" "@$dir/link.cmd" > "$work/log" 2>&1 || {
        cat "$work/log"
        exit 1
      }
      s=$(tail -n 1 "$work/time")
      if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $s < $best else 1)"; then best=$s; fi
    done
    grep -q "0 ERROR(S)" "$work/log" || { cat "$work/log"; exit 1; }
    publics=$((modules * 100))
    printf '%-28s %8d %10d %9s %12s\n' "$kind" $modules $publics "$best" \
      "$(python3 -c "print(f'{$best * 1e6 / $publics:.2f}')")"
    rm -rf "$dir"
  done
done
