#!/usr/bin/env bash
# The whole-program benchmark: PILK searching memory images of 64 MiB, 1 GiB
# and 4 GiB for a phrase they do not hold, timed side by side with grep and
# ripgrep on the same image, as an ELF core, as a snapshot with EMS pages and
# in a terminal; and a save of a 64 MB record. Prints, for each image, the
# medians, GB/s, the ratios and PILK's peak resident memory.
#
#   bash bench/whole_program.sh
#
# Settings (environment):
#   PILK_BENCH_IMAGES  folder for the images (default: a temporary folder,
#                      removed afterwards); images there are kept and reused
#   PILK_BENCH_SIZES   sizes to measure (default "64M 1G 4G"); a size whose
#                      images do not fit on the disk is skipped with a message
#   PILK_BENCH_ROUNDS  alternating rounds (default 5), PILK_BENCH_RG_ROUNDS
#                      rounds for the ripgrep ratio (default 9),
#                      PILK_BENCH_COLD_ROUNDS cold-cache rounds (default 3),
#                      PILK_BENCH_SAVE_ROUNDS saves of a 64 MB record (default 3)
#   PILK_BINARY        a pilk to measure instead of building one (Release)
#   PILK_BENCH_BUILD   the build folder (default build-bench)
#   PILK_BUILD_JOBS    parallel build jobs (default: Ninja's choice)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PILK_WITH_QEMU=0 PILK_WITH_DOSBOX=0 PILK_WITH_BENCH=1 bash "$root/scripts/setup"

pilk="${PILK_BINARY:-}"
if [ -z "$pilk" ]; then
  build="${PILK_BENCH_BUILD:-$root/build-bench}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPILK_TESTS=OFF >/dev/null
  jobs=()
  [ -n "${PILK_BUILD_JOBS:-}" ] && jobs=(-j "$PILK_BUILD_JOBS")
  cmake --build "$build" --target pilk "${jobs[@]}" >/dev/null
  pilk="$build/pilk"
fi

args=(run --pilk "$pilk" --sizes "${PILK_BENCH_SIZES:-64M 1G 4G}"
      --rounds "${PILK_BENCH_ROUNDS:-5}" --rg-rounds "${PILK_BENCH_RG_ROUNDS:-9}"
      --cold-rounds "${PILK_BENCH_COLD_ROUNDS:-3}" --save-rounds "${PILK_BENCH_SAVE_ROUNDS:-3}")
[ -n "${PILK_BENCH_IMAGES:-}" ] && args+=(--images "$PILK_BENCH_IMAGES")
exec python3 "$root/bench/whole_program.py" "${args[@]}"
