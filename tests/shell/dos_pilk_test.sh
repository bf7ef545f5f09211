#!/usr/bin/env bash
# PILK.EXE against the Linux build, in Debian's DOSBox run headless with its
# own XMS and EMS drivers and upper memory: LOSETEXT loses known texts in
# conventional memory, an XMS block and EMS pages; PILKCAP captures the
# machine; PILK.EXE searches it with its answers from a file; PILKCAP
# captures it again. The Linux build, given the first capture and the same
# answers as a key script, must write the same PIL.K byte for byte, end
# with the same exit code and leave the same last screen, which the second
# capture holds in its video memory.
#   - loaded high (LH) into upper memory, the phrase typed, every text taken:
#     a record from each region, exit code 0, no byte of conventional
#     memory written but DOS's own;
#   - loaded into conventional memory with the phrase on the command line,
#     where its own PSP holds the phrase (never offered), the conventional
#     text refused, the XMS text taken and the answers at an end before the
#     EMS text's question: exit code 255, as the break key ends it.
# Usage: dos_pilk_test.sh PILK_BINARY   (exit 77: skipped)
# The DOS programs are taken from the build folder's dos/ beside
# PILK_BINARY, or from PILK_DOS_DIR.
set -euo pipefail

pilk=$(realpath "$1")
dos=${PILK_DOS_DIR:-$(dirname "$pilk")/dos}
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
if [ ! -f "$dos/PILK.EXE" ] && [ -f "$dos/PILK.EXE.missing" ]; then
  cat "$dos/PILK.EXE.missing"
  echo "skipped"
  exit 77
fi
if ! command -v dosbox >/dev/null; then
  echo "dosbox not installed: skipped"
  exit 77
fi
for program in PILK.EXE PILKCAP.COM LOSETEXT.COM; do
  [ -f "$dos/$program" ] || fail "$dos/$program not built"
done
check() { python3 "$here/dos_pilk_check.py" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
phrase="blue heron over the mill pond"

# session NAME: boots DOSBox (16 MB, XMS, EMS, upper memory) with
# $work/NAME/c as drive C: holding the DOS programs and the files already
# there, runs the batch lines on standard input from C:\ with ECHO off, so
# that nothing scrolls PILK's last screen away, and ends.
session() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/c"
  cp "$dos/PILK.EXE" "$dos/PILKCAP.COM" "$dos/LOSETEXT.COM" "$dir/c/"
  { echo "@ECHO OFF"; cat; echo "exit"; } | sed 's/$/\r/' >"$dir/c/RUN.BAT"
  cat >"$dir/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles=max
[dos]
xms=true
ems=true
umb=true
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$dir/c"
c:
RUN.BAT
CONF
  # DOSBox writes its own settings file under HOME: give it the test's.
  HOME=$dir SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 10 180 dosbox -conf "$dir/dosbox.conf" \
    </dev/null >"$dir/dosbox.log" 2>&1 || fail "$name: dosbox ended with $?: $(tail -5 "$dir/dosbox.log")"
}

# capture DIR N: batch lines that run PILKCAP in the new folder DIR, its
# messages into C:\CAPn.TXT.
capture() {
  echo "MD $1"
  echo "CD $1"
  echo "C:\\PILKCAP > C:\\CAP$2.TXT"
  echo 'CD \'
}

# exit_code CODE: batch lines that write CODE into C:\RC.TXT when PILK
# ended with it, and a line for each of some codes it reached, into
# C:\RCAT.TXT, to tell which it was otherwise.
exit_code() {
  local code=$1 level
  echo "IF NOT ERRORLEVEL $code GOTO OTHER"
  # (ERRORLEVEL 256 would count from 0 again.)
  [ "$code" = 255 ] || echo "IF ERRORLEVEL $((code + 1)) GOTO OTHER"
  echo "ECHO $code>> C:\\RC.TXT"
  echo ":OTHER"
  for level in 1 2 3 4 5 100 101 103 150 200 255; do echo "IF ERRORLEVEL $level ECHO $level>> C:\\RCAT.TXT"; done
}

# linux NAME KEYS WORDS...: the Linux build on NAME's first capture, in
# $work/NAME/linux; its exit code in $work/NAME/linux/rc.
linux() {
  local name=$1 keys=$2 out=$work/$1/linux
  shift 2
  mkdir -p "$out"
  local code=0
  (cd "$out" && timeout 120 "$pilk" --keys "$keys" --screen screen.txt --machine "$work/$name/c/ONE/MACHINE.JSN" \
    "$@" >/dev/null) || code=$?
  echo "$code" >"$out/rc"
}

# compare NAME FOLDER: PIL.K, the exit code and the last screen of the DOS
# run in C:\FOLDER against the Linux build's.
compare() {
  local name=$1 c=$work/$1/c out=$work/$1/linux
  [ -s "$c/CAP1.TXT" ] && [ -f "$c/ONE/MACHINE.JSN" ] || fail "$name: no first capture: $(cat "$c/CAP1.TXT" 2>/dev/null)"
  [ -f "$c/TWO/MEMORY.BIN" ] || fail "$name: no second capture: $(cat "$c/CAP2.TXT" 2>/dev/null)"
  [ -f "$out/PIL.K" ] || fail "$name: the Linux build wrote no PIL.K"
  [ -f "$c/$2/PIL.K" ] || fail "$name: PILK.EXE wrote no PIL.K"
  cmp "$c/$2/PIL.K" "$out/PIL.K" ||
    fail "$name: PIL.K differs: DOS $(grep -ao 'PILK V3.2 ([^)]*)' "$c/$2/PIL.K" | tr '\n' ' '); Linux $(grep -ao 'PILK V3.2 ([^)]*)' "$out/PIL.K" | tr '\n' ' ')"
  local code
  code=$(cat "$out/rc")
  [ -f "$c/RC.TXT" ] && [ "$(tr -d '\r\n ' <"$c/RC.TXT")" = "$code" ] ||
    fail "$name: PILK.EXE did not end with $code as the Linux build: ERRORLEVEL reached $(tr -d '\r' <"$c/RCAT.TXT" 2>/dev/null | tr '\n' ' ')"
  check screen "$c/TWO" "$out/screen.txt" || fail "$name: the last screens differ"
}

# Loaded high into upper memory, the phrase typed, every text taken. The
# Linux run goes first: its exit code is the one PILK.EXE must end with.
mkdir -p "$work/lh/c/RUN"
printf '%s\r\nyyy' "$phrase" >"$work/lh/c/TYPED.TXT"
{
  echo 'LOSETEXT > LOST.TXT'
  capture ONE 1
  echo 'CD RUN'
  echo 'LH C:\PILK < C:\TYPED.TXT'
  exit_code 0
  echo 'CD \'
  capture TWO 2
} | session lh
linux lh "$phrase{Enter}yyy"
[ "$(cat "$work/lh/linux/rc")" = 0 ] || fail "lh: the Linux build ended with $(cat "$work/lh/linux/rc")"
for region in "RAM address" "XMS Handle" "EMS Handle"; do
  grep -aq "PILK V3.2 ($region" "$work/lh/linux/PIL.K" || fail "lh: no record from $region in the Linux build's PIL.K"
done
compare lh RUN
written=$(check written "$work/lh/c/ONE" "$work/lh/c/TWO" "$work/lh/c/PILK.EXE")
echo "loaded high: $written"
changed=$(echo "$written" | sed -E 's/.* ([0-9]+) bytes of conventional memory changed.*/\1/')
[ "$changed" -lt 64 ] || fail "lh: PILK.EXE, loaded into upper memory, changed conventional memory: $written"

# In conventional memory, the phrase on the command line, the answers at an
# end before the last question.
mkdir -p "$work/low/c/RUN"
printf 'ny' >"$work/low/c/ANSWERS.TXT"
linux_code=255
{
  echo 'LOSETEXT > LOST.TXT'
  capture ONE 1
  echo 'CD RUN'
  echo "C:\\PILK $phrase < C:\\ANSWERS.TXT"
  exit_code $linux_code
  echo 'CD \'
  capture TWO 2
} | session low
linux low ny $phrase
[ "$(cat "$work/low/linux/rc")" = $linux_code ] || fail "low: the Linux build ended with $(cat "$work/low/linux/rc")"
compare low RUN
echo "in conventional memory: $(check written "$work/low/c/ONE" "$work/low/c/TWO" "$work/low/c/PILK.EXE")"

echo "PILK.EXE in DOSBox: the same records, exit codes and last screens as the Linux build"
