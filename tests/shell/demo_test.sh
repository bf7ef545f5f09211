#!/usr/bin/env bash
# scripts/demo as a user runs it from a folder of their own: every step says
# what it does on standard error, and PILK runs in that folder, so PIL.K is
# written there and nowhere else. The demo builds in the tests' own build
# folder, where pilk is already built.
#   $1: the pilk binary, in its build folder.
set -uo pipefail

pilk=${1:?usage: demo_test.sh PILK}
build=$(cd "$(dirname "$pilk")" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build/CMakeCache.txt" ] || { echo "no build folder at $build"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

before=$(stat -c %s "$source_dir/PIL.K" 2>/dev/null || echo none)
(cd "$work" && PILK_BUILD_DIR="$build" bash "$source_dir/scripts/demo" --keys ny gooseberry bushes \
  </dev/null >out.txt 2>err.txt)
code=$?

[ "$code" = 0 ] && ok "the demo ends with 0" || fail "exit code $code: $(tail -5 "$work/err.txt")"
for step in "[1/3] the packages the build needs" "[2/3] building pilk in $build" "[3/3] running pilk in $work"; do
  grep -qF "demo: $step" "$work/err.txt" || fail "no step line: $step"
done
[ "$(grep -c '^demo: ' "$work/err.txt")" = 3 ] && ok "one line a step, on standard error" ||
  fail "steps: $(grep '^demo: ' "$work/err.txt")"
grep -qE '^\[[0-9]+/[0-9]+\]|no work to do' "$work/err.txt" && ok "the build's own progress is shown" ||
  fail "no build progress: $(cat "$work/err.txt")"
grep -qF "gooseberry bushes" "$work/PIL.K" 2>/dev/null && ok "PIL.K written in the caller's folder" ||
  fail "no letter in $work/PIL.K"
[ "$(stat -c %s "$source_dir/PIL.K" 2>/dev/null || echo none)" = "$before" ] && ok "no PIL.K written in the source" ||
  fail "the demo wrote $source_dir/PIL.K"
[ "$(wc -l <"$work/out.txt")" = 25 ] && ok "standard output holds only the last screen" ||
  fail "standard output: $(head -3 "$work/out.txt")"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all demo checks passed"
