#!/bin/sh
# Assembles every program under examples/ and compares its listing and the
# ordump of its object module with the files checked in here; then links
# them into one program as the examples target does (the start-up module
# first, the others in name order) and compares the map demo.m66.
#
#   tests/golden/examples.sh check  WORKDIR   (used by the test suite)
#   tests/golden/examples.sh update WORKDIR   (after an intended change)
#
# orma, ordump and orlo are taken from PATH, e.g. PATH=build/bin:$PATH.
mode=${1:?usage: examples.sh check|update WORKDIR}
work=${2:?usage: examples.sh check|update WORKDIR}
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
golden=$here/examples
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
export TZ=UTC
unset TMP TEMP

rm -rf "$work" && mkdir -p "$work" && cp "$root"/examples/*.a66 "$root"/examples/*.inc "$work"/ || exit 2
cd "$work" || exit 2
# Includes found by the macro pre-pass are recorded by full path: the work
# directory is mapped away, so that the objects do not depend on where it lies.
BUILD_PATH_PREFIX_MAP="=$(pwd -P | sed 's/%/%#/g; s/=/%+/g; s/:/%./g')/"
export BUILD_PATH_PREFIX_MAP
status=0
for src in *.a66; do
  name=${src%.a66}
  # Every example must assemble cleanly: no error and no warning.
  orma "$src" > "$name.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "$src: exit code $rc"
    grep -B2 '^\*\*\* ' "$name.lst" 2>/dev/null
    status=1
    continue
  fi
  ordump "$name.obj" > "$name.dump" 2>&1 || { echo "$src: ordump failed"; status=1; }
  for kind in lst dump; do
    if [ "$mode" = update ]; then
      cp "$name.$kind" "$golden/$name.$kind"
    elif ! cmp -s "$name.$kind" "$golden/$name.$kind"; then
      echo "$name.$kind differs from tests/golden/examples/$name.$kind:"
      diff -u "$golden/$name.$kind" "$name.$kind" | head -40
      status=1
    fi
  done
done
# The link of all examples; exit code 1 (warnings only) still is a program.
inputs=startup.obj
for obj in *.obj; do [ "$obj" = startup.obj ] || inputs="$inputs, $obj"; done
orlo $inputs TO demo 'NAME(DEMO)' NODEFAULTLIBRARY > demo.out 2>&1
rc=$?
if [ $rc -gt 1 ] || [ ! -f demo.m66 ]; then
  echo "link of the examples: exit code $rc"
  tail -20 demo.out
  status=1
elif [ "$mode" = update ]; then
  cp demo.m66 "$golden/demo.m66"
elif ! cmp -s demo.m66 "$golden/demo.m66"; then
  echo "demo.m66 differs from tests/golden/examples/demo.m66:"
  diff -u "$golden/demo.m66" demo.m66 | head -40
  status=1
fi
[ "$mode" = update ] && echo "golden files updated in $golden"
exit $status
