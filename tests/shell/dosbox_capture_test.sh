#!/usr/bin/env bash
# A real DOS, Debian's DOSBox with its own XMS and EMS drivers, run headless:
# LOSETEXT loses known texts in freed conventional memory, in an XMS block and
# in EMS pages, and prints what the drivers told it; PILKCAP then captures the
# machine. The capture must hold every block, handle and free byte as the
# drivers had them, change nothing (the machine's state before and after, and
# a second capture, are the same), refuse to overwrite a capture, and leave
# nothing behind on a full disk; machines with only one driver or none are
# captured too.
# Usage: dosbox_capture_test.sh PILK_BINARY   (exit 77: skipped)
# The DOS programs are taken from the build folder's dos/ beside PILK_BINARY,
# or from PILK_DOS_DIR.
set -euo pipefail

pilk=$(realpath "$1")
dos=${PILK_DOS_DIR:-$(dirname "$pilk")/dos}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v dosbox >/dev/null; then
  echo "dosbox not installed: skipped"
  exit 77
fi
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for program in PILKCAP.COM LOSETEXT.COM; do
  [ -f "$dos/$program" ] || fail "$dos/$program not built"
done
check() { python3 "$here/dosbox_capture_check.py" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_dosbox NAME XMS EMS: boots DOSBox (16 MB, the given drivers, upper
# memory blocks) with $work/NAME/c as drive C: holding the DOS programs, runs
# the batch lines on standard input from C:\ and ends.
run_dosbox() {
  local name=$1 xms=$2 ems=$3 dir=$work/$1
  mkdir -p "$dir/c"
  cp "$dos/PILKCAP.COM" "$dos/LOSETEXT.COM" "$dir/c/"
  {
    cat <<EOF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles=max
[dos]
xms=$xms
ems=$ems
umb=true
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$dir/c"
c:
EOF
    cat
    echo "exit"
  } >"$dir/dosbox.conf"
  # DOSBox writes its own settings file under HOME: give it the test's.
  HOME=$dir SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf "$dir/dosbox.conf" \
    >"$dir/dosbox.log" 2>&1 || fail "$name: dosbox ended with $?: $(tail -5 "$dir/dosbox.log")"
}

# capture DIR N: batch lines that run PILKCAP in DIR (made first unless it
# is \), its messages into C:\CAPn.TXT and its exit code as that many lines
# in C:\RCn.TXT.
capture() {
  local dir=$1 n=$2 level
  [ "$dir" = '\' ] || echo "MD $dir"
  echo "CD $dir"
  echo "C:\\PILKCAP > C:\\CAP$n.TXT"
  for level in 1 2 3 4 5 6; do echo "IF ERRORLEVEL $level ECHO $level >> C:\\RC$n.TXT"; done
  echo 'CD \'
}
exit_code() { if [ -f "$1" ]; then grep -c . "$1" || true; else echo 0; fi; }

# The machine as the test program leaves it: captured twice, then once more
# where a capture is already (refused), then onto a full floppy.
check floppy "$work/floppy.img"
{
  echo "imgmount a \"$work/floppy.img\" -t floppy"
  echo 'LOSETEXT > LOST.TXT'
  echo 'LOSETEXT /S > STATE0.TXT'
  capture ONE 1
  echo 'LOSETEXT /S > STATE1.TXT'
  capture TWO 2
  capture ONE 3
  echo 'A:'
  echo 'C:\PILKCAP > C:\CAP4.TXT'
  for level in 1 2 3 4 5 6; do echo "IF ERRORLEVEL $level ECHO $level >> C:\\RC4.TXT"; done
  echo 'C:'
  echo 'LOSETEXT /S > STATE2.TXT'
} | run_dosbox lost true true
c=$work/lost/c
[ -s "$c/LOST.TXT" ] || fail "LOSETEXT printed nothing: $(tail -5 "$work/lost/dosbox.log")"
for n in 1 2; do
  [ "$(exit_code "$c/RC$n.TXT")" = 0 ] || fail "capture $n ended with $(exit_code "$c/RC$n.TXT"): $(cat "$c/CAP$n.TXT")"
done
check capture "$c/ONE" "$c/LOST.TXT"
check same "$c/ONE" "$c/TWO"
free_kb=$(tr -d '\r' <"$c/LOST.TXT" | awk '$1 == "XMSFREE" { print $2 }')
grep -q "^MACHINE.JSN: XMS 2 blocks, $free_kb KB free in 1 piece; EMS 2 handles, 0 free pages" "$c/CAP1.TXT" ||
  fail "capture 1's report: $(cat "$c/CAP1.TXT")"

# Nothing the capture took stays taken, after a capture or a failed one: the
# free memory, the EMS handles and mapping, A20, conventional memory.
for n in 1 2; do
  cmp -s "$c/STATE0.TXT" "$c/STATE$n.TXT" ||
    fail "the machine changed: $(diff "$c/STATE0.TXT" "$c/STATE$n.TXT")"
done

# A capture already in the folder is not overwritten.
[ "$(exit_code "$c/RC3.TXT")" = 1 ] || fail "a capture over a capture ended with $(exit_code "$c/RC3.TXT")"
grep -q "MEMORY.BIN or MACHINE.JSN is already here" "$c/CAP3.TXT" || fail "no refusal: $(cat "$c/CAP3.TXT")"
cmp -s "$c/ONE/MACHINE.JSN" "$c/TWO/MACHINE.JSN" || fail "the refused capture changed ONE\\MACHINE.JSN"

# A full disk: exit 2, the message, no file left behind.
[ "$(exit_code "$c/RC4.TXT")" = 2 ] || fail "a capture onto a full disk ended with $(exit_code "$c/RC4.TXT")"
grep -q "the disk is full" "$c/CAP4.TXT" || fail "no full-disk message: $(cat "$c/CAP4.TXT")"
left=$(check floppy-files "$work/floppy.img")
[ -z "$left" ] || fail "a failed capture left $left on the disk"

# Machines with one driver or none.
for drivers in "false true" "true false" "false false"; do
  set -- $drivers
  name=xms-$1-ems-$2
  capture '\' 1 | run_dosbox "$name" "$1" "$2"
  [ "$(exit_code "$work/$name/c/RC1.TXT")" = 0 ] ||
    fail "$name: the capture ended with $(exit_code "$work/$name/c/RC1.TXT"): $(cat "$work/$name/c/CAP1.TXT")"
  check drivers "$work/$name/c" "$1" "$2"
done

# PILK on the capture: --describe lists the handles LOSETEXT was given, and
# a search with y to every hit finds each text in its own region, with a
# record that ends where its block or handle ends.
search=$work/search
mkdir "$search"
(cd "$search" && timeout 60 "$pilk" --describe --machine "$c/ONE/MACHINE.JSN" >describe.txt) ||
  fail "--describe of the capture ended with $?: $(cat "$search/describe.txt")"
while read -r kind handle rest; do
  case $kind in
    XMS) set -- $rest
      grep -Eq "^  $handle    $1  [0-9A-F]{8} +$2 +$3" "$search/describe.txt" ||
        fail "--describe does not list XMS handle $handle at $1 ($2 KB, $3 locks): $(cat "$search/describe.txt")" ;;
    EMS) grep -Eq "^  $handle +$rest( |$)" "$search/describe.txt" ||
        fail "--describe does not list EMS handle $handle with $rest pages: $(cat "$search/describe.txt")" ;;
  esac
done < <(tr -d '\r' <"$c/LOST.TXT")
(cd "$search" && timeout 120 "$pilk" --keys yyy --screen screen.txt --machine "$c/ONE/MACHINE.JSN" \
  "blue heron over the mill pond" >/dev/null) || fail "the search of the capture ended with $?: $(head -25 "$search/screen.txt")"
grep -q "Recovered text put in file PIL.K" "$search/screen.txt" || fail "no closing message: $(head -25 "$search/screen.txt")"
check records "$search/PIL.K" "$c/LOST.TXT"

echo "DOSBox capture: the drivers' blocks, handles and free memory as LOSETEXT was told, nothing changed;"
echo "each text found in its own region"
