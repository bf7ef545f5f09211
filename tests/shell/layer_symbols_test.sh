#!/usr/bin/env bash
# The layers' direction in the built libraries: no object of a layer refers
# to a symbol that a layer above it, or beside it, defines. The stand-in PC
# is below everything; the program and the machine formats each stand on the
# PC alone; the host stands on all three. A link does not show such a call
# (the host pulls the program's objects in ahead of the PC), so the symbols
# are read with nm. A planted upward call, compiled into a copy of the PC's
# library, must be found.
#   $1: the pilk binary (the layers' libraries lie beside it).
set -uo pipefail
pilk=${1:?usage: layer_symbols_test.sh PILK}
build=$(cd "$(dirname "$pilk")" && pwd)
command -v nm >/dev/null || { echo "nm is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lib() { echo "$build/libpilk_$1.a"; }
for layer in platform program machines host; do
  [ -f "$(lib "$layer")" ] || { echo "FAIL: $(lib "$layer") not built"; exit 1; }
done

# defined ARCHIVE: the symbols its objects define strongly (code, data).
defined() { nm --defined-only "$1" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u; }
# undefined ARCHIVE: the symbols its objects refer to and leave to others.
undefined() { nm -u "$1" 2>/dev/null | awk 'NF == 2 && $1 == "U" { print $2 }' | sort -u; }

# check LAYER ARCHIVE FORBIDDEN...: ARCHIVE refers to nothing that the
# libraries of the FORBIDDEN layers define; prints each such symbol.
check() {
  local layer=$1 archive=$2 found=0
  shift 2
  undefined "$archive" >"$work/wants"
  for other in "$@"; do
    defined "$(lib "$other")" >"$work/has"
    while read -r symbol; do
      echo "FAIL: the $layer layer refers to $(echo "$symbol" | c++filt), defined in the $other layer"
      found=1
    done < <(comm -12 "$work/wants" "$work/has")
  done
  return "$found"
}

status=0
check platform "$(lib platform)" program machines host || status=1
check program "$(lib program)" machines host || status=1
check machines "$(lib machines)" program host || status=1
[ "$status" = 0 ] && echo "ok: every layer refers only to itself and the layers below it"

# The planted call: a PC object that asks the program for its data's size.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
cxx=${cxx:-c++}
if command -v "$cxx" >/dev/null && command -v ar >/dev/null; then
  symbol=$(defined "$(lib program)" | grep -m1 PilkDataBytes)
  if [ -z "$symbol" ]; then
    echo "FAIL: the program defines no PilkDataBytes to plant a call to"
    status=1
  else
    cat >"$work/planted.cpp" <<'EOF'
#include <cstddef>
std::size_t PilkDataBytes();
std::size_t PlantedUpwardCall() { return PilkDataBytes(); }
EOF
    "$cxx" -std=c++20 -c "$work/planted.cpp" -o "$work/planted.o" &&
      cp "$(lib platform)" "$work/platform.a" && ar q "$work/platform.a" "$work/planted.o" ||
      { echo "FAIL: cannot build the planted call"; exit 1; }
    if check platform "$work/platform.a" program >"$work/planted.txt"; then
      echo "FAIL: a planted call from the PC to the program went unseen"
      status=1
    elif grep -q "PilkDataBytes" "$work/planted.txt"; then
      echo "ok: a planted call from the PC to the program is found"
    else
      echo "FAIL: the planted call was reported without its symbol: $(cat "$work/planted.txt")"
      status=1
    fi
  fi
fi
exit "$status"
