#!/usr/bin/env bash
# The memory of an emulated PC, taken through QEMU's monitor both ways:
# pmemsave (a raw image of physical memory) and dump-guest-memory (an ELF
# core). A guest with no disk boots SeaBIOS, which stops at its boot failure;
# a phrase is put into conventional memory through the gdb stub (SeaBIOS
# clears conventional memory while it starts, so a load at reset would not
# survive) and into extended memory by a loader device at reset. Both dumps
# must describe the same machine apart from the image's kind and segments,
# and a headless search of each must give the same screen and PIL.K; once
# without a video card and once with one.
# Usage: qemu_dump_test.sh PILK_BINARY   (exit 77: skipped)
set -euo pipefail
keep=${PILK_KEEP_QEMU_DUMPS:-}

pilk=$(realpath "$1")
qemu=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "qemu-system-i386/x86_64 not installed: skipped"
  exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "python3 (the monitor and gdb-stub client) not installed: skipped"
  exit 77
fi

work=$(mktemp -d)
qpid=""
cleanup() {
  if [ -n "$qpid" ] && kill -0 "$qpid" 2>/dev/null; then
    kill "$qpid" 2>/dev/null || true
    wait "$qpid" 2>/dev/null || true
  fi
  if [ -n "$keep" ]; then echo "dumps kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
SECONDS=0

# A client of the monitor's and the gdb stub's unix sockets.
cat >"$work/qemu_ctl.py" <<'EOF'
import socket, sys

def connect(path):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(20)
    s.connect(path)
    return s

def monitor(path, commands):
    s = connect(path)
    def prompt():
        buf = b""
        while not buf.endswith(b"(qemu) "):
            data = s.recv(65536)
            if not data:
                raise SystemExit("monitor closed the connection")
            buf += data
        return buf
    prompt()
    for command in commands:
        s.sendall(command.encode() + b"\n")
        if command == "quit":
            while s.recv(65536):
                pass
            return
        prompt()

def gdb_write(path, address, data):
    s = connect(path)
    def packet(body):
        s.sendall(("$%s#%02x" % (body, sum(body.encode()) % 256)).encode())
        buf = b""
        while True:
            data_in = s.recv(65536)
            if not data_in:
                raise SystemExit("gdb stub closed the connection")
            buf += data_in
            start = buf.find(b"$")
            end = buf.find(b"#", start + 1) if start >= 0 else -1
            if end >= 0 and len(buf) >= end + 3:
                s.sendall(b"+")
                return buf[start + 1:end].decode()
    packet("?")
    for at in range(0, len(data), 256):
        piece = data[at:at + 256]
        reply = packet("M%x,%x:%s" % (address + at, len(piece), piece.hex()))
        if reply != "OK":
            raise SystemExit("gdb stub refused the write: " + reply)
    if bytes.fromhex(packet("m%x,%x" % (address, min(len(data), 256)))) != data[:256]:
        raise SystemExit("the written bytes do not read back")
    s.sendall(b"$D#44")

if sys.argv[1] == "monitor":
    monitor(sys.argv[2], sys.argv[3:])
else:
    gdb_write(sys.argv[2], int(sys.argv[3], 0), open(sys.argv[4], "rb").read())
EOF
ctl() { timeout 30 python3 "$work/qemu_ctl.py" "$@"; }

# The lost texts: prose framed by bytes that do not look like text, so that
# the walk to the top of the text and the save stop at the text's own ends.
phrase="lantern by the harbour wall"
frame=$(printf '\377%.0s' $(seq 64))
{
  printf '%s' "$frame"
  printf 'Dear Martha, the boats came in late again tonight and I waited by the %s until the fog lifted. ' "$phrase"
  printf 'Tell the children that the kite is mended and that we shall fly it on Sunday if the wind holds.\r\n'
  printf '%s' "$frame"
} >"$work/low.txt"
{
  printf '%s' "$frame"
  printf 'Minutes of the harbour committee. The old %s is to be repaired before winter, ' "$phrase"
  printf 'and the cost shared between the fishermen and the town as agreed at the last meeting.\r\n'
  printf '%s' "$frame"
} >"$work/ext.txt"

# One guest, dumped both ways into $work/$1.raw and $work/$1.core; further
# arguments go to QEMU. 16 MB, no disk, no network, no display; SeaBIOS
# reports on the debug port, and reboots (so QEMU ends) 60 s after its boot
# failure at the latest.
dump_guest() {
  local name=$1
  shift
  timeout 90 "$qemu" -nodefaults "$@" -display none -m 16 -no-reboot -nic none \
    -debugcon "file:$work/$name.bios.log" -global isa-debugcon.iobase=0x402 \
    -device "loader,file=$work/ext.txt,addr=0x200000,force-raw=on" \
    -monitor "unix:$work/$name.mon,server,nowait" -gdb "unix:$work/$name.gdb,server,nowait" \
    >"$work/$name.qemu.out" 2>&1 &
  qpid=$!
  for _ in $(seq 200); do
    grep -q "No bootable device" "$work/$name.bios.log" 2>/dev/null && break
    kill -0 "$qpid" 2>/dev/null || fail "qemu ended early: $(cat "$work/$name.qemu.out")"
    sleep 0.1
  done
  grep -q "No bootable device" "$work/$name.bios.log" || fail "$name: SeaBIOS did not reach its boot failure in 20 s"
  [ -S "$work/$name.mon" ] || fail "$name: no monitor socket"
  ctl monitor "$work/$name.mon" stop
  ctl gdb "$work/$name.gdb" 0x50000 "$work/low.txt"
  ctl monitor "$work/$name.mon" stop \
    "pmemsave 0 0x1000000 \"$work/$name.raw\"" \
    "dump-guest-memory $work/$name.core" \
    quit
  wait "$qpid" 2>/dev/null || true
  qpid=""
  [ "$(stat -c %s "$work/$name.raw")" = 16777216 ] || fail "$name: pmemsave wrote $(stat -c %s "$work/$name.raw") bytes"
  head -c 4 "$work/$name.core" | grep -q ELF || fail "$name: dump-guest-memory wrote no ELF core"
}

# Both dumps of a guest: --describe alike apart from the image's kind and
# segments, and a headless search with y to the hit in conventional memory
# and y to the one in extended memory gives the same screen and PIL.K.
check_guest() {
  local name=$1 kind
  timeout 30 "$pilk" --describe --machine "$work/$name.raw" >"$work/$name.raw.describe" || fail "$name: --describe of the raw image"
  timeout 30 "$pilk" --describe --machine "$work/$name.core" >"$work/$name.core.describe" || fail "$name: --describe of the core"
  grep -q "^Image: raw image" "$work/$name.raw.describe" || fail "$name: raw image kind: $(cat "$work/$name.raw.describe")"
  grep -Eq "^Image: ELF(32|64) core" "$work/$name.core.describe" || fail "$name: core kind: $(cat "$work/$name.core.describe")"
  # The warnings about the core's segments (its ROM and video memory) aside.
  sed '1,/^$/d; /^Warning: segment /d' "$work/$name.raw.describe" >"$work/$name.raw.machine"
  sed '1,/^$/d; /^Warning: segment /d' "$work/$name.core.describe" >"$work/$name.core.machine"
  diff -u "$work/$name.raw.machine" "$work/$name.core.machine" || fail "$name: the two dumps describe different machines"
  # SeaBIOS keeps 1 KB for its extended BIOS data area.
  grep -q "^Conventional memory: 639 KB (the BIOS word at 0040:0013), LowTop 9FC0:0000$" "$work/$name.raw.machine" ||
    fail "$name: conventional memory: $(cat "$work/$name.raw.machine")"
  grep -q "^XMS driver: present, extended memory 00110000-00FFFFFF (15296 KB)$" "$work/$name.raw.machine" ||
    fail "$name: extended memory: $(cat "$work/$name.raw.machine")"

  for kind in raw core; do
    mkdir "$work/$name.run-$kind"
    (cd "$work/$name.run-$kind" && timeout 60 "$pilk" --machine "$work/$name.$kind" --keys 'yy' --screen screen.txt "$phrase") ||
      fail "$name: the search of the $kind dump ended with $?"
  done
  local raw=$work/$name.run-raw core=$work/$name.run-core
  cmp "$raw/screen.txt" "$core/screen.txt" || fail "$name: the screens differ"
  cmp "$raw/PIL.K" "$core/PIL.K" || fail "$name: the recovery files differ"
  grep -q "Recovered text put in file PIL.K" "$raw/screen.txt" || fail "$name: no closing message: $(head -25 "$raw/screen.txt")"
  grep -aq "Dear Martha, the boats came in late" "$raw/PIL.K" || fail "$name: the letter was not saved"
  grep -aq "Minutes of the harbour committee" "$raw/PIL.K" || fail "$name: the minutes were not saved"
  # Each text under its header: the top lies a few frame bytes before the
  # text (their windows still hold enough text to score as text).
  grep -aEq "\*\*\* PILK V3\.2 \(RAM address: [0-9A-F]{4}:[0-9A-F]{4} h\)  \*\*\*" "$raw/PIL.K" ||
    fail "$name: the letter's header: $(cat -v "$raw/PIL.K")"
  grep -aEq "\*\*\* PILK V3\.2 \(XMS Handle: 2A40 h,  Address: 020003[0-9A-F] h\)  \*\*\*" "$raw/PIL.K" ||
    fail "$name: the minutes' header: $(cat -v "$raw/PIL.K")"
}

# Without a video card the core holds the RAM as one segment; with one, the
# VGA window is missing between two segments and the card's memory and the
# BIOS lie high up, beyond a gap: not extended memory.
dump_guest plain
check_guest plain
dump_guest vga -device VGA
check_guest vga
grep -q "^  000C0000-00FFFFFF" "$work/vga.core.describe" || fail "vga: no gap at the VGA window: $(cat "$work/vga.core.describe")"
grep -q "^  FD000000-" "$work/vga.core.describe" || fail "vga: no video memory segment: $(cat "$work/vga.core.describe")"
for segment in FD000000-FDFFFFFF FFFC0000-FFFFFFFF; do
  grep -q "^Warning: segment $segment .* lies beyond a gap, past the extended memory: not searched$" "$work/vga.core.describe" ||
    fail "vga: no warning about segment $segment: $(cat "$work/vga.core.describe")"
done

echo "QEMU dumps: raw image and ELF core describe and search alike ($SECONDS s)"
[ "$SECONDS" -lt 60 ] || fail "took $SECONDS s"
