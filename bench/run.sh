#!/usr/bin/env bash
# Times orma on a generated source (default one million lines) and, when GNU
# as is installed, GNU as on an x86-64 source of the same shape.
# usage: bench/run.sh [LINES] [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lines=${1:-1000000}
build=$(cd "${2:-$here/../build}" && pwd)
rounds=${3:-5}
orma=$build/bin/orma
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_source.py" "$lines" "$work/big.a66"
python3 "$here/gen_x86.py" "$lines" "$work/big.s"
echo "source: $(wc -l < "$work/big.a66") lines, $(wc -c < "$work/big.a66") bytes"

labels=("orma (NOPRINT NOOBJECT)" "orma (object, NOPRINT)" "orma (listing + object)")
commands=("$orma big.a66 NOPRINT NOOBJECT" "$orma big.a66 NOPRINT" "$orma big.a66")
if command -v as > /dev/null; then
  labels+=("GNU as (x86-64)")
  commands+=("as -o big.o big.s")
fi

# The commands take turns, round after round, and each keeps its best time:
# a shared machine adds noise, never speed, and a slow stretch of the machine
# then falls on every command alike.
cd "$work"
declare -a best kb
for ((r = 0; r < rounds; r++)); do
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086 # the command words are split on purpose
    /usr/bin/time -f "%e %M" -o "$work/time" ${commands[$i]} > /dev/null 2>&1 || true
    read -r s k < <(tail -n 1 "$work/time")
    if [ -z "${best[$i]:-}" ] || python3 -c "import sys; sys.exit(0 if $s < ${best[$i]} else 1)"; then
      best[$i]=$s
    fi
    if [ "$k" -gt "${kb[$i]:-0}" ]; then kb[$i]=$k; fi
  done
done
for i in "${!commands[@]}"; do
  printf '%-28s %6.2f s  %8d KB peak  (%d bytes per line)\n' "${labels[$i]}" "${best[$i]}" \
    "${kb[$i]}" $(( kb[i] * 1024 / lines ))
done
if [ "${#commands[@]}" -eq 4 ]; then
  python3 -c "print('ratio orma/as: %.2f with the object written, %.2f without' % (${best[1]} / max(${best[3]}, 0.001), ${best[0]} / max(${best[3]}, 0.001)))"
fi
