#!/usr/bin/env bash
# Times orlo on a generated link (default 1,000 modules, 100,000 publics and
# 1,000,000 fixups) and, in the same run, GNU ld and ld.lld (one thread) on
# x86-64 objects of the same numbers made with GNU as; prints the ratios.
# usage: bench/link_fixups.sh [MODULES] [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
modules=${1:-1000}
build=$(cd "${2:-$here/../build}" && pwd)
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_fixups.py" "$work" "$modules" 100 1000
cd "$work"
objs=() xobjs=()
for ((m = 0; m < modules; m++)); do
  "$build/bin/orma" "m$m.a66" NOPRINT > /dev/null
  objs+=("m$m.obj")
  as -o "x$m.o" "x$m.s"
  xobjs+=("x$m.o")
done
# orlo reads its inputs from a command file: one line, comma-separated.
(IFS=,; echo "${objs[*]} TO prog NOPRINT NODEFAULTLIBRARY") > link.cmd
echo "workload: $modules modules, $((modules * 100)) publics, $((modules * 1000)) fixups"

labels=("orlo" "GNU ld" "ld.lld --threads=1")
commands=("$build/bin/orlo @link.cmd" "ld -o xprog ${xobjs[*]}" "ld.lld --threads=1 -o xprog2 ${xobjs[*]}")
declare -a best kb
for ((r = 0; r < rounds; r++)); do
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086 # the command words are split on purpose
    /usr/bin/time -f "%e %M" -o "$work/time" ${commands[$i]} > "$work/out.$i" 2>&1 || true
    read -r s k < <(tail -n 1 "$work/time")
    if [ -z "${best[$i]:-}" ] || python3 -c "import sys; sys.exit(0 if $s < ${best[$i]} else 1)"; then
      best[$i]=$s
    fi
    if [ "$k" -gt "${kb[$i]:-0}" ]; then kb[$i]=$k; fi
  done
done
tail -n 1 "$work/out.0"
for i in "${!commands[@]}"; do
  printf '%-20s %6.2f s  %8d KB peak\n' "${labels[$i]}" "${best[$i]}" "${kb[$i]}"
done
python3 -c "print('ratio orlo/ld.lld: %.2f time; orlo/GNU ld: %.2f time, %.2f peak memory' % (${best[0]} / max(${best[2]}, 0.001), ${best[0]} / max(${best[1]}, 0.001), ${kb[0]} / max(${kb[1]}, 1)))"
