#!/usr/bin/env bash
# A real DOS, Debian's DOSBox with its own XMS and EMS drivers, run headless:
# LOSETEXT loses known texts in freed conventional memory (just past its
# PSP, 24 KB above it, at the top, and the words of its command line), in an
# XMS block and in EMS pages, prints what the drivers told it and writes
# conventional memory as it leaves it; PILKCAP then captures the machine,
# its loader loaded high and the program in upper memory, once more with
# LH, and once on a machine without upper memory, the program below its
# loader. The capture must hold every block,
# handle and free byte as the drivers had them, change nothing (the
# machine's state before and after, and a second capture, are the same),
# change no byte below itself outside the footprint it records (the test
# states how many it changed), hold whole every text that lies outside
# that footprint, refuse to overwrite a capture, and leave nothing behind
# on a full disk; machines with only one driver or none are captured too.
# PILK's search of the capture offers each text found and nothing in the
# footprint.
# Usage: dosbox_capture_test.sh PILK_BINARY   (exit 77: skipped)
# The DOS programs are taken from the build folder's dos/ beside PILK_BINARY,
# or from PILK_DOS_DIR.
set -euo pipefail

pilk=$(realpath "$1")
dos=${PILK_DOS_DIR:-$(dirname "$pilk")/dos}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/dosbox_session.sh"
for program in PILKCAP.EXE LOSETEXT.COM; do
  [ -f "$dos/$program" ] || fail "$dos/$program not built"
done
check() { python3 "$here/dosbox_capture_check.py" "$@"; }
tail_words=$(check tail-text)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_dosbox NAME XMS EMS [UMB]: boots DOSBox (16 MB, the given drivers,
# upper memory blocks unless UMB is false) with $work/NAME/c as drive C:
# holding the DOS programs, runs the batch lines on standard input from C:\
# as they are, in [autoexec], and ends.
run_dosbox() {
  local dir=$work/$1
  mkdir -p "$dir/c"
  cp "$dos/PILKCAP.EXE" "$dos/LOSETEXT.COM" "$dir/c/"
  { cat; echo "exit"; } | dosbox_session "$dir" 120 "$2" "$3" "${4:-true}"
}

# capture DIR N [LH]: batch lines that run PILKCAP in DIR (made first unless
# it is \), loaded high or with LH, its messages into C:\CAPn.TXT and its
# exit code as that many lines in C:\RCn.TXT.
capture() {
  local dir=$1 n=$2 lh=${3:-} level
  [ "$dir" = '\' ] || echo "MD $dir"
  echo "CD $dir"
  echo "${lh:+$lh }C:\\PILKCAP > C:\\CAP$n.TXT"
  for level in 1 2 3 4 5 6; do echo "IF ERRORLEVEL $level ECHO $level >> C:\\RC$n.TXT"; done
  echo 'CD \'
}
exit_code() { if [ -f "$1" ]; then grep -c . "$1" || true; else echo 0; fi; }

# lose N: the batch line that runs LOSETEXT with words after its name, its
# report into LOSTn.TXT and conventional memory as it leaves it into
# LOSTMEM.BIN.
lose() { echo "LOSETEXT /D $tail_words > LOST$1.TXT"; }

# The machine as the test program leaves it: captured at once, then again,
# then once more where a capture is already (refused), then onto a full
# floppy.
check floppy "$work/floppy.img"
{
  echo "imgmount a \"$work/floppy.img\" -t floppy"
  lose 1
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
[ -s "$c/LOST1.TXT" ] || fail "LOSETEXT printed nothing: $(tail -5 "$work/lost/dosbox.log")"
for n in 1 2; do
  [ "$(exit_code "$c/RC$n.TXT")" = 0 ] || fail "capture $n ended with $(exit_code "$c/RC$n.TXT"): $(cat "$c/CAP$n.TXT")"
done
check capture "$c/ONE" "$c/LOST1.TXT"
check conventional "$c/ONE" "$c/LOST1.TXT" "$c/LOSTMEM.BIN" low
check same "$c/ONE" "$c/TWO"
free_kb=$(tr -d '\r' <"$c/LOST1.TXT" | awk '$1 == "XMSFREE" { print $2 }')
grep -q "^MACHINE.JSN: XMS 2 blocks, $free_kb KB free in 1 piece; EMS 2 handles, 0 free pages" "$c/CAP1.TXT" ||
  fail "capture 1's report: $(cat "$c/CAP1.TXT")"

# Nothing the capture took stays taken, after a capture or a failed one: the
# free memory, the EMS handles and mapping, A20 as LOSETEXT left them, and
# conventional memory.
grep -E '^(XMS|EMS) (free|handles|map) ' "$c/LOST1.TXT" >"$work/state0.txt"
head -4 "$c/STATE1.TXT" | cmp -s "$work/state0.txt" - ||
  fail "the capture changed the machine: $(head -4 "$c/STATE1.TXT" | diff "$work/state0.txt" -)"
cmp -s "$c/STATE1.TXT" "$c/STATE2.TXT" || fail "the machine changed: $(diff "$c/STATE1.TXT" "$c/STATE2.TXT")"

# A capture already in the folder is not overwritten.
[ "$(exit_code "$c/RC3.TXT")" = 1 ] || fail "a capture over a capture ended with $(exit_code "$c/RC3.TXT")"
grep -q "MEMORY.BIN or MACHINE.JSN is already here" "$c/CAP3.TXT" || fail "no refusal: $(cat "$c/CAP3.TXT")"
cmp -s "$c/ONE/MACHINE.JSN" "$c/TWO/MACHINE.JSN" || fail "the refused capture changed ONE\\MACHINE.JSN"

# A full disk: exit 2, the message, no file left behind.
[ "$(exit_code "$c/RC4.TXT")" = 2 ] || fail "a capture onto a full disk ended with $(exit_code "$c/RC4.TXT")"
grep -q "the disk is full" "$c/CAP4.TXT" || fail "no full-disk message: $(cat "$c/CAP4.TXT")"
left=$(check floppy-files "$work/floppy.img")
[ -z "$left" ] || fail "a failed capture left $left on the disk"

# With LH: DOS may put the capture into upper memory (DOSBox puts its
# environment there).
{
  lose 1
  capture ONE 1 LH
} | run_dosbox high true true
h=$work/high/c
[ "$(exit_code "$h/RC1.TXT")" = 0 ] || fail "LH: the capture ended with $(exit_code "$h/RC1.TXT"): $(cat "$h/CAP1.TXT")"
check capture "$h/ONE" "$h/LOST1.TXT"
check conventional "$h/ONE" "$h/LOST1.TXT" "$h/LOSTMEM.BIN" high

# Without upper memory the program lies below its loader, at the top of
# conventional memory.
{
  lose 1
  capture ONE 1
} | run_dosbox bare true true false
b=$work/bare/c
[ "$(exit_code "$b/RC1.TXT")" = 0 ] || fail "bare: the capture ended with $(exit_code "$b/RC1.TXT"): $(cat "$b/CAP1.TXT")"
check capture "$b/ONE" "$b/LOST1.TXT"
check conventional "$b/ONE" "$b/LOST1.TXT" "$b/LOSTMEM.BIN" bare

# Machines with one driver or none.
for drivers in "false true" "true false" "false false"; do
  set -- $drivers
  name=xms-$1-ems-$2
  capture '\' 1 | run_dosbox "$name" "$1" "$2"
  [ "$(exit_code "$work/$name/c/RC1.TXT")" = 0 ] ||
    fail "$name: the capture ended with $(exit_code "$work/$name/c/RC1.TXT"): $(cat "$work/$name/c/CAP1.TXT")"
  check drivers "$work/$name/c" "$1" "$2"
done

# PILK on each capture: --describe lists the handles LOSETEXT was given and
# the capture's own memory; the listing of hits holds every text found and
# nothing in that memory; a search that refuses the first k conventional
# hits and accepts the next (a y ends the search of its region) saves the
# k-th conventional text, the XMS text and the EMS text, each in its own
# region, with a record that ends where its block or handle ends.
search() {
  local name=$1 capture=$2 mode=$3 out=$work/search-$1 low refusals k
  mkdir "$out"
  (cd "$out" && timeout 60 "$pilk" --describe --machine "$capture/MACHINE.JSN" >describe.txt) ||
    fail "$name: --describe of the capture ended with $?: $(cat "$out/describe.txt")"
  while read -r kind handle rest; do
    case $kind in
      XMS) [ "$handle" = free ] && continue
        set -- $rest
        grep -Eq "^  $handle    $1  [0-9A-F]{8} +$2 +$3" "$out/describe.txt" ||
          fail "$name: --describe does not list XMS handle $handle at $1 ($2 KB, $3 locks): $(cat "$out/describe.txt")" ;;
      EMS) case $handle in free | handles | map) continue ;; esac
        grep -Eq "^  $handle +$rest( |$)" "$out/describe.txt" ||
          fail "$name: --describe does not list EMS handle $handle with $rest pages: $(cat "$out/describe.txt")" ;;
    esac
  done < <(tr -d '\r' <"$capture/../LOST1.TXT")
  grep -Eq "^  [0-9A-F]{8}  [0-9A-F]{8} +272  PSP$" "$out/describe.txt" ||
    fail "$name: --describe does not show the capture's PSP: $(cat "$out/describe.txt")"
  (cd "$out" && timeout 120 "$pilk" --list-hits --format json --machine "$capture/MACHINE.JSN" \
    "blue heron over the mill pond" >hits.json) || fail "$name: --list-hits ended with $?"
  check hits "$out/hits.json" "$capture" "$capture/../LOST1.TXT" "$mode"
  low=$(grep -c '"region":"low"' "$out/hits.json")
  refusals=
  for ((k = 0; k < low; k++)); do
    mkdir "$out/$k"
    (cd "$out/$k" && timeout 120 "$pilk" --keys "${refusals}yyy" --screen screen.txt \
      --machine "$capture/MACHINE.JSN" "blue heron over the mill pond" >/dev/null) ||
      fail "$name: the search of the capture ended with $?: $(head -25 "$out/$k/screen.txt")"
    grep -q "Recovered text put in file PIL.K" "$out/$k/screen.txt" ||
      fail "$name: no closing message: $(head -25 "$out/$k/screen.txt")"
    check records "$out/$k/PIL.K" "$capture" "$capture/../LOST1.TXT" "$mode" "$k"
    refusals+=n
  done
}
search low "$c/ONE" low
search high "$h/ONE" high
search bare "$b/ONE" bare

# The capture's name as it arrives from a FAT volume or mtools: lower case.
lower=$work/lower
mkdir "$lower"
cp "$c/ONE/MACHINE.JSN" "$lower/machine.jsn"
cp "$c/ONE/MEMORY.BIN" "$lower/memory.bin"
(cd "$lower" && timeout 60 "$pilk" --describe --machine machine.jsn >describe.txt) ||
  fail "a lower-case capture did not load: $(cat "$lower/describe.txt")"
grep -q "^Image: raw image, memory.bin (the snapshot names it MEMORY.BIN)$" "$lower/describe.txt" ||
  fail "--describe of the lower-case capture: $(head -3 "$lower/describe.txt")"

echo "DOSBox capture: the drivers' blocks, handles and free memory as LOSETEXT was told, nothing changed;"
echo "below itself only its footprint changed; each text outside it found whole, in its own region"
