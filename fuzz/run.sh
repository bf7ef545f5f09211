#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (into build-fuzz/) and
# runs them, each for SECONDS, at most JOBS at once:
#   bash fuzz/run.sh [SECONDS] [TARGET]...
# TARGET is one of raw_image elf_core snapshot key_script command_line
# search records (default: all). New corpus entries go to
# build-fuzz/corpus/TARGET, crashing inputs to build-fuzz/findings/TARGET/;
# each target's log is build-fuzz/logs/TARGET.log. Copy a crashing input into
# fuzz/regression/TARGET/ to keep it as a regression case for CTest.
# Ends 1 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(raw_image elf_core snapshot key_script command_line search records)
jobs=${JOBS:-4}

bash scripts/setup
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPILK_FUZZ=ON -DPILK_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target pilk_fuzzers

out=$PWD/build-fuzz
mkdir -p "$out/logs" "$out/tmp"
# The inputs a target reads at most: the whole-run target's images are
# conventional memory of a few hundred KB; a snapshot's free list runs to a
# thousand pieces.
max_len() {
  case $1 in
    search) echo 400000 ;;
    snapshot) echo 65536 ;;
    raw_image | elf_core) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

run() {
  local t=$1
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  # The scratch files of the targets (snapshots, PIL.K) go to a folder of
  # their own; leaks are reported, a run over 30 s is a hang.
  TMPDIR="$out/tmp" "$out/fuzz/fuzz_$t" "${dict[@]}" -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=4096 \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
    "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  [ -f "fuzz/${t}_fuzz.cpp" ] || { echo "no fuzz target $t" >&2; exit 2; }
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || true)
  found=$(find "$out/findings/$t" -type f | wc -l)
  echo "$t: ${runs:-?} executions, $found findings"
  [ "$found" = 0 ] || { status=1; find "$out/findings/$t" -type f | sed 's/^/  /'; }
done
exit "$status"
