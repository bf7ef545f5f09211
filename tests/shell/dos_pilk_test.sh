#!/usr/bin/env bash
# PILK.EXE against the Linux build, in Debian's DOSBox run headless with its
# own XMS and EMS drivers: LOSETEXT loses known texts in conventional
# memory, an XMS block and EMS pages; PILKCAP captures the machine; PILK.EXE
# searches it with its answers from a file; PILKCAP captures it again. The
# Linux build, given the first capture and the same answers as a key
# script, must write the same PIL.K byte for byte, end with the same exit
# code and leave the same last screen, which the second capture holds in
# its video memory.
#   - with upper memory, the phrase typed, a text taken in each region:
#     conventional memory (its top sought back among the 0xFF bytes
#     before it), the XMS block and the EMS handle, exit code 0; the
#     program in an upper memory block, and in conventional memory only the
#     PSP, the environment and the loader;
#   - with upper memory, the phrase on the command line, which the PSP in
#     conventional memory holds (never offered), the two conventional texts
#     (the report and the note) refused, the XMS text taken, the answers at
#     an end before the EMS text's question: exit code 255, as the break key
#     ends it;
#   - without upper memory (nor XMS and EMS), a phrase not found: the
#     program loaded high, and below it only the PSP and the environment
#     written;
#   - PIL.K a folder: Runtime error 5.
# After every run with the drivers, the XMS and EMS memory PILK reserved is
# free again and A20 is as it was.
# Usage: dos_pilk_test.sh PILK_BINARY   (exit 77: skipped)
# The DOS programs are taken from the build folder's dos/ beside
# PILK_BINARY, or from PILK_DOS_DIR.
set -euo pipefail

pilk=$(realpath "$1")
dos=${PILK_DOS_DIR:-$(dirname "$pilk")/dos}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$dos/PILK.EXE" ] && [ -f "$dos/PILK.EXE.missing" ]; then
  cat "$dos/PILK.EXE.missing"
  echo "skipped"
  exit 77
fi
source "$here/dosbox_session.sh"
for program in PILK.EXE PILKCAP.EXE LOSETEXT.COM; do
  [ -f "$dos/$program" ] || fail "$dos/$program not built"
done
check() { python3 "$here/dos_pilk_check.py" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
phrase="blue heron over the mill pond"

# session NAME [DRIVERS]: boots DOSBox (16 MB, XMS, EMS and upper memory,
# or none of them when DRIVERS is false) with
# $work/NAME/c as drive C: holding the DOS programs and the files already
# there, runs the batch lines on standard input from C:\ as RUN.BAT, with
# ECHO off, so that nothing scrolls PILK's last screen away, and ends.
session() {
  local drivers=${2:-true} dir=$work/$1
  mkdir -p "$dir/c"
  cp "$dos/PILK.EXE" "$dos/PILKCAP.EXE" "$dos/LOSETEXT.COM" "$dir/c/"
  { echo "@ECHO OFF"; cat; echo "exit"; } | sed 's/$/\r/' >"$dir/c/RUN.BAT"
  echo "RUN.BAT" | dosbox_session "$dir" 180 "$drivers" "$drivers" "$drivers"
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

# compare NAME FOLDER: PIL.K (or none), the exit code and the last screen
# of the DOS run in C:\FOLDER against the Linux build's.
compare() {
  local name=$1 c=$work/$1/c out=$work/$1/linux
  [ -s "$c/CAP1.TXT" ] && [ -f "$c/ONE/MACHINE.JSN" ] || fail "$name: no first capture: $(cat "$c/CAP1.TXT" 2>/dev/null)"
  [ -f "$c/TWO/MEMORY.BIN" ] || fail "$name: no second capture: $(cat "$c/CAP2.TXT" 2>/dev/null)"
  if [ -f "$out/PIL.K" ]; then
    [ -f "$c/$2/PIL.K" ] || fail "$name: PILK.EXE wrote no PIL.K"
    cmp "$c/$2/PIL.K" "$out/PIL.K" ||
      fail "$name: PIL.K differs: DOS $(grep -ao 'PILK V3.2 ([^)]*)' "$c/$2/PIL.K" | tr '\n' ' '); Linux $(grep -ao 'PILK V3.2 ([^)]*)' "$out/PIL.K" | tr '\n' ' ')"
  else
    [ ! -f "$c/$2/PIL.K" ] || fail "$name: PILK.EXE wrote a PIL.K, the Linux build none"
  fi
  local code
  code=$(cat "$out/rc")
  [ -f "$c/RC.TXT" ] && [ "$(tr -d '\r\n ' <"$c/RC.TXT")" = "$code" ] ||
    fail "$name: PILK.EXE did not end with $code as the Linux build: ERRORLEVEL reached $(tr -d '\r' <"$c/RCAT.TXT" 2>/dev/null | tr '\n' ' ')"
  check screen "$c/TWO" "$out/screen.txt" || fail "$name: the last screens differ"
}

# run NAME DRIVERS CODE ANSWERS COMMAND-WORDS...: a session in which PILK.EXE,
# run from C:\RUN as C:\PILK WORDS with ANSWERS on standard input, must end
# with CODE, between the two captures.
run() {
  local name=$1 drivers=$2 code=$3
  mkdir -p "$work/$name/c/RUN"
  printf '%s' "$4" >"$work/$name/c/ANSWERS.TXT"
  shift 4
  {
    echo 'LOSETEXT > LOST.TXT'
    echo 'LOSETEXT /S > STATE0.TXT'
    capture ONE 1
    echo 'CD RUN'
    echo "C:\PILK $* < C:\ANSWERS.TXT"
    exit_code "$code"
    echo 'CD \'
    capture TWO 2
    echo 'LOSETEXT /S > STATE1.TXT'
  } | session "$name" "$drivers"
  [ "$drivers" = false ] || given_back "$name"
}

# given_back NAME: the drivers' state and the largest free conventional
# block after the run are those before it: the XMS block and the EMS pages
# PILK reserved are free again, A20 and the EMS mapping as they were.
given_back() {
  local c=$work/$1/c
  [ -s "$c/STATE0.TXT" ] || fail "$1: LOSETEXT /S printed nothing"
  cmp -s "$c/STATE0.TXT" "$c/STATE1.TXT" ||
    fail "$1: PILK.EXE did not give back what it took: $(diff "$c/STATE0.TXT" "$c/STATE1.TXT")"
}

# What a run wrote in conventional memory: "loader SSSSS, program SSSSS; N
# bytes ... changed, M below ...".
written() { check written "$work/$1/c/ONE" "$work/$1/c/TWO" "$work/$1/c/PILK.EXE"; }
changed() { echo "$1" | sed -E 's/.* ([0-9]+) bytes of conventional memory changed, ([0-9]+) below.*/\1 \2/'; }

# With upper memory, a text taken in each region; in conventional memory
# the top of the text, sought back from the hit, lies among the 0xFF bytes
# before it. The Linux run's code is the one PILK.EXE must end with.
run upper true 0 "$phrase"$'\r\n'yyy
linux upper "$phrase{Enter}yyy"
[ "$(cat "$work/upper/linux/rc")" = 0 ] || fail "upper: the Linux build ended with $(cat "$work/upper/linux/rc")"
for region in "RAM address" "XMS Handle" "EMS Handle"; do
  grep -aq "PILK V3.2 ($region" "$work/upper/linux/PIL.K" || fail "upper: no record from $region in the Linux build's PIL.K"
done
compare upper RUN
report=$(written upper)
echo "with upper memory: $report"
read -r all _ <<<"$(changed "$report")"
case $report in *"program above conventional memory;"*) ;; *) fail "upper: the program is not in upper memory: $report" ;; esac
[ "$all" -lt 1024 ] || fail "upper: PILK.EXE changed $all bytes of conventional memory"

# The phrase on the command line, the answers at an end before the last
# question.
run words true 255 nny "$phrase"
linux words nny $phrase
[ "$(cat "$work/words/linux/rc")" = 255 ] || fail "words: the Linux build ended with $(cat "$work/words/linux/rc")"
grep -aq "PILK V3.2 (XMS Handle" "$work/words/linux/PIL.K" && ! grep -aq "PILK V3.2 (RAM address" "$work/words/linux/PIL.K" ||
  fail "words: the Linux build's PIL.K does not hold the XMS text alone"
compare words RUN

# Without upper memory, loaded high: at the top of conventional memory,
# over the text lost there, so the phrase is one found nowhere. Without the
# XMS and EMS drivers too, whose handle numbers a capture cannot tell: the
# XMS driver numbers the block PILK reserves as it will, and DOSBox's EMS
# and XMS drivers hand out one pool of free memory, which a capture
# describes as XMS memory and no free EMS pages. (LOSETEXT then loses
# nothing.)
run high false 0 "" zebra crossing at dawn
linux high "" zebra crossing at dawn
compare high RUN
report=$(written high)
echo "without upper memory: $report"
read -r _ below <<<"$(changed "$report")"
case $report in *"program 9"*) ;; *) fail "high: the program is not loaded high: $report" ;; esac
[ "$below" -lt 1024 ] || fail "high: PILK.EXE changed $below bytes of conventional memory below itself"

# A run-time error: PIL.K is a folder, so the save cannot open it.
mkdir -p "$work/folder/c/RUN/PIL.K" "$work/folder/linux/PIL.K"
run folder true 5 y "$phrase"
linux folder y $phrase
[ "$(cat "$work/folder/linux/rc")" = 5 ] || fail "folder: the Linux build ended with $(cat "$work/folder/linux/rc")"
compare folder RUN

echo "PILK.EXE in DOSBox: the same records, exit codes and last screens as the Linux build; what it reserved"
echo "given back at every end"
