#!/usr/bin/env bash
# Times orma on a generated source (default one million lines) and, when GNU
# as is installed, GNU as on an x86-64 source of the same shape.
# usage: bench/run.sh [LINES] [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lines=${1:-1000000}
build=$(cd "${2:-$here/../build}" && pwd)
orma=$build/bin/orma
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_source.py" "$lines" "$work/big.a66"
python3 "$here/gen_x86.py" "$lines" "$work/big.s"
echo "source: $(wc -l < "$work/big.a66") lines, $(wc -c < "$work/big.a66") bytes"

# The best of three runs: a shared machine adds noise, never speed.
measure() { # label, command...
  local label=$1; shift
  local secs="" kb=0 s k
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1 || true
    read -r s k < <(tail -n 1 "$work/time")
    if [ -z "$secs" ] || python3 -c "import sys; sys.exit(0 if $s < $secs else 1)"; then secs=$s; fi
    [ "$k" -gt "$kb" ] && kb=$k
  done
  printf '%-28s %6.2f s  %8d KB peak  (%d bytes per line)\n' "$label" "$secs" "$kb" \
    $(( kb * 1024 / lines ))
  echo "$secs" > "$work/last"
}

cd "$work"
measure "orma (NOPRINT NOOBJECT)" "$orma" big.a66 NOPRINT NOOBJECT
t_orma=$(cat "$work/last")
measure "orma (object, NOPRINT)" "$orma" big.a66 NOPRINT
t_obj=$(cat "$work/last")
measure "orma (listing + object)" "$orma" big.a66
if command -v as > /dev/null; then
  measure "GNU as (x86-64)" as -o big.o big.s
  t_as=$(cat "$work/last")
  python3 -c "print('ratio orma/as: %.2f (with the object written: %.2f)' % ($t_orma / max($t_as, 0.001), $t_obj / max($t_as, 0.001)))"
fi
