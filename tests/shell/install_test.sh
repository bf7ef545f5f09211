#!/usr/bin/env bash
# cmake --install into a fresh prefix: the program, its manual page (which
# man renders without warnings and which names every option and exit code
# of the help), the bash completion (options at the front, file names after
# --machine and --screen, folders after --export-machine) and the documents;
# PILK.EXE; and a build of pilk alone (-DPILK_TESTS=OFF) that looks for
# neither GoogleTest nor Google Benchmark, and one without the DOS build's
# tools.
#   $1: the pilk binary, in its build folder.
set -uo pipefail

pilk=${1:?usage: install_test.sh PILK}
build=$(cd "$(dirname "$pilk")" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build/cmake_install.cmake" ] || { echo "no install rules in $build"; exit 77; }
command -v man >/dev/null || { echo "man is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

# --- The files --------------------------------------------------------------------
for file in bin/pilk share/man/man1/pilk.1 share/bash-completion/completions/pilk share/doc/pilk/README.md \
  share/doc/pilk/docs/memory-images.md share/doc/pilk/docs/machine-snapshots.md share/doc/pilk/docs/extended-memory.md \
  share/pilk/PILKCAP.EXE share/pilk/LOSETEXT.COM; do
  [ -f "$prefix/$file" ] && ok "installed $file" || fail "missing $file"
done
# PILK.EXE, where the build made it.
if [ -f "$build/dos/PILK.EXE" ]; then
  cmp -s "$build/dos/PILK.EXE" "$prefix/share/pilk/PILK.EXE" && ok "installed share/pilk/PILK.EXE" ||
    fail "share/pilk/PILK.EXE is not the build's PILK.EXE"
elif [ -f "$build/dos/PILK.EXE.missing" ]; then
  echo "not checked: $(cat "$build/dos/PILK.EXE.missing")"
else
  fail "the build made neither dos/PILK.EXE nor dos/PILK.EXE.missing"
fi
[ -x "$prefix/bin/pilk" ] && [ "$("$prefix/bin/pilk" --version)" = "$("$pilk" --version)" ] &&
  ok "the installed pilk runs" || fail "installed pilk: $("$prefix/bin/pilk" --version 2>&1)"

# --- The manual page ---------------------------------------------------------------
page=$prefix/share/man/man1/pilk.1
MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err"
if [ -s "$work/man.txt" ] && [ ! -s "$work/man.err" ]; then
  ok "man -l renders the page without warnings"
else
  fail "man -l: $(head -5 "$work/man.err")"
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "KEY SCRIPTS" "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$work/man.txt" || fail "the page has no section $section"
done
grep -qF "pilk [HOST OPTION]... [--] [WORD]..." "$work/man.txt" && ok "the synopsis is the help's usage" ||
  fail "synopsis: $(grep -A1 -x SYNOPSIS "$work/man.txt")"
# The page and the README name every option and every exit code the help names.
"$pilk" --help >"$work/help.txt"
options=$(grep -oE '^  (-h, )?--[a-z-]+' "$work/help.txt" | sed 's/^ *//; s/^-h, //')
codes=$(sed -n '/^Exit status:/,/^$/p' "$work/help.txt" | grep -oE '^  [0-9]+' | tr -d ' ')
[ -n "$options" ] && [ -n "$codes" ] || fail "no options or exit codes in the help"
for option in $options; do
  grep -qF -- "$option" "$work/man.txt" || fail "the page does not name $option"
  grep -qF -- "\`$option" "$prefix/share/doc/pilk/README.md" || fail "README does not name $option"
done
exits=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/man.txt")
for code in $codes; do
  grep -qE "^ +$code( |$)" <<<"$exits" || fail "the page's exit status does not name $code"
done
for key in Enter Esc Backspace Tab CtrlZ F1 F12 Up Down Left Right Home End PgUp PgDn Ins Del Break Ahead; do
  grep -qF "{$key}" "$work/man.txt" || fail "the page does not name the key {$key}"
done
ok "the page names the help's $(wc -w <<<"$options") options and $(wc -w <<<"$codes") exit codes"
for option in $options; do
  [ "$option" = -h ] && continue
  grep -qF -- "$option" completion/pilk 2>/dev/null || grep -qF -- "$option" "$prefix/share/bash-completion/completions/pilk" ||
    fail "the completion does not offer $option"
done

# --- The bash completion -----------------------------------------------------------
mkdir -p "$work/here/folder" && touch "$work/here/m.img"
completions=$(cd "$work/here" && bash --norc --noprofile -c '
  source "$1"
  c() {
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _pilk
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
  }
  c pilk --ma
  c pilk --machine ""
  c pilk --screen ""
  c pilk --export-machine ""
  c pilk --machine = ""
  c pilk --machine m.img --d
  c pilk gooseberry --d
  c pilk -- --d
  c pilk --list-hits --format ""
  c pilk --records ""
  c pilk --record-text 1 --encoding ""
  complete -p pilk
' completion "$prefix/share/bash-completion/completions/pilk" 2>&1)
expected="--machine
folder m.img
folder m.img
folder
folder m.img
--describe


json text
folder m.img
cp437 utf8
complete -F _pilk pilk"
[ "$completions" = "$expected" ] && ok "the completion completes options, files and folders" ||
  fail "completion gave:
$completions"

# --- pilk alone, without the tests --------------------------------------------------
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if cmake -S "$source_dir" -B "$work/alone" "${generator[@]}" -DPILK_TESTS=OFF >"$work/alone.log" 2>&1; then
  if grep -qE '^(GTest_DIR|benchmark_DIR|GTEST_INCLUDE_DIR)[:=]' "$work/alone/CMakeCache.txt"; then
    fail "-DPILK_TESTS=OFF still looks for GoogleTest or Google Benchmark"
  else
    ok "-DPILK_TESTS=OFF looks for neither GoogleTest nor Google Benchmark"
  fi
  cmake --build "$work/alone" --target help 2>/dev/null | grep -q pilk_tests && fail "-DPILK_TESTS=OFF builds the tests"
else
  fail "configure with -DPILK_TESTS=OFF: $(tail -5 "$work/alone.log")"
fi

# Without a tool of the DOS build, pilk is built alone: a warning names the
# tool, PILK.EXE.missing says why, and no target builds PILK.EXE.
if cmake -S "$source_dir" -B "$work/no-dos" "${generator[@]}" -DPILK_TESTS=OFF -DPILK_DOS_NASM=/nowhere/nasm \
  >"$work/no-dos.log" 2>&1; then
  grep -q "PILK.EXE, the program for DOS, is not built: not found: nasm" "$work/no-dos.log" &&
    grep -q "not found: nasm" "$work/no-dos/dos/PILK.EXE.missing" && ok "without nasm for PILK.EXE: a warning names it" ||
    fail "without nasm for PILK.EXE: $(grep -A2 'PILK.EXE' "$work/no-dos.log" | head -5)"
  cmake --build "$work/no-dos" --target help 2>/dev/null | grep -q pilk_dos_exe &&
    fail "without nasm for PILK.EXE the build still has a target for it"
else
  fail "configure without nasm for PILK.EXE: $(tail -5 "$work/no-dos.log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install checks passed"
