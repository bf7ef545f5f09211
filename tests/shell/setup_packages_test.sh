#!/usr/bin/env bash
# Every command the test command and the tests run comes from a package that
# scripts/setup installs, so that a package missing from it fails here, not
# only on a fresh machine. The words of the scripts (comments left out) that
# name a program in /usr/bin, /usr/sbin, /bin or /sbin are taken to their
# Debian package; packages every Debian has (required or essential) pass,
# every other must be in `scripts/setup --list`. Also: no test of the suite
# is listed with raw bytes for its case's name.
#   $1: the pilk binary (its build folder holds pilk_tests).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
pilk=${1:?usage: setup_packages_test.sh PILK}
command -v dpkg-query >/dev/null || { echo "not a Debian system: skipped"; exit 77; }
status=0

# Words that name a program but stand in these files as plain words: in
# messages, in the DOSBox and QEMU settings the tests write, in embedded
# Python; time is a keyword of bash.
not_commands=" as dir file view wall write top free size gdb make time "

scripts=("$root/scripts/test" "$root/scripts/analyse" "$root/scripts/format" "$root/.ci/run"
         "$root/fuzz/run.sh" "$root"/tests/shell/*.sh)
mapfile -t wanted < <(PILK_WITH_QEMU=1 PILK_WITH_DOSBOX=1 bash "$root/scripts/setup" --list test)
checked=0
for word in $(sed -e 's/#.*$//' "${scripts[@]}" | grep -oE '[a-z][a-z0-9+._-]*' | sort -u); do
  case "$not_commands" in *" $word "*) continue ;; esac
  path=""
  for d in /usr/bin /usr/sbin /bin /sbin; do
    if [ -x "$d/$word" ] && [ ! -d "$d/$word" ]; then path=$d/$word; break; fi
  done
  [ -n "$path" ] || continue
  package=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$package" ] || package=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$package" ] || continue  # made by an alternative or a maintainer script
  read -r priority essential < <(dpkg-query -W -f='${Priority} ${Essential}\n' "$package" 2>/dev/null | head -1)
  [ "$priority" = required ] || [ "$essential" = yes ] && continue
  checked=$((checked + 1))
  found=0
  for w in "${wanted[@]}"; do [ "$w" = "$package" ] && found=1; done
  # A package of a listed name's binary (python3 -> python3-minimal) counts.
  if [ "$found" = 0 ]; then
    for w in "${wanted[@]}"; do
      dpkg-query -W -f='${Depends},${Pre-Depends}\n' "$w" 2>/dev/null | tr ',|' '\n\n' |
        sed -e 's/(.*//' -e 's/:.*//' -e 's/ //g' | grep -qxF "$package" && found=1
    done
  fi
  if [ "$found" = 0 ]; then
    echo "FAIL: '$word' ($path) comes from the package $package, which scripts/setup does not install"
    status=1
  fi
done
echo "checked $checked commands against scripts/setup"

# Test names: a case prints as its name, not as the bytes of its struct.
tests="$(dirname "$pilk")/pilk_tests"
if [ -x "$tests" ]; then
  raw=$("$tests" --gtest_list_tests | grep -E 'GetParam\(\) = [0-9]+-byte object')
  if [ -n "$raw" ]; then
    echo "FAIL: parameterised tests listed with raw bytes (give their case a PrintTo):"
    echo "$raw" | head -5
    status=1
  fi
fi
[ "$status" = 0 ] && echo "ok: every command's package is installed by scripts/setup"
exit "$status"
