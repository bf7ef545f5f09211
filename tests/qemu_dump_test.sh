#!/usr/bin/env bash
# The memory of an emulated PC, taken through QEMU's monitor both ways:
# pmemsave (a raw image of physical memory) and dump-guest-memory (an ELF
# core). A guest with no disk boots SeaBIOS, which stops at its boot failure;
# a phrase is put into conventional memory through the gdb stub (SeaBIOS
# clears conventional memory while it starts, so a load at reset would not
# survive) and into extended memory by a loader device at reset. Both dumps
# must describe the same machine apart from the image's kind and segments,
# and a headless search of each must give the same screen and PIL.K.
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

# The guest: 16 MB, no disk, no network, no display; SeaBIOS reports on the
# debug port; it reboots (and QEMU ends) 60 s after its boot failure at the latest.
timeout 90 "$qemu" -nodefaults -display none -m 16 -no-reboot -nic none \
  -debugcon "file:$work/bios.log" -global isa-debugcon.iobase=0x402 \
  -device "loader,file=$work/ext.txt,addr=0x200000,force-raw=on" \
  -monitor "unix:$work/mon.sock,server,nowait" -gdb "unix:$work/gdb.sock,server,nowait" \
  >"$work/qemu.out" 2>&1 &
qpid=$!
for _ in $(seq 200); do
  grep -q "No bootable device" "$work/bios.log" 2>/dev/null && break
  kill -0 "$qpid" 2>/dev/null || fail "qemu ended early: $(cat "$work/qemu.out")"
  sleep 0.1
done
grep -q "No bootable device" "$work/bios.log" || fail "SeaBIOS did not reach its boot failure in 20 s"
[ -S "$work/mon.sock" ] || fail "no monitor socket"

ctl monitor "$work/mon.sock" stop
ctl gdb "$work/gdb.sock" 0x50000 "$work/low.txt"
ctl monitor "$work/mon.sock" stop \
  "pmemsave 0 0x1000000 \"$work/guest.raw\"" \
  "dump-guest-memory $work/guest.core" \
  quit
wait "$qpid" 2>/dev/null || true
qpid=""
[ "$(stat -c %s "$work/guest.raw")" = 16777216 ] || fail "pmemsave wrote $(stat -c %s "$work/guest.raw") bytes"
head -c 4 "$work/guest.core" | grep -q ELF || fail "dump-guest-memory wrote no ELF core"

# --describe: the same machine apart from the image's kind and segments.
timeout 30 "$pilk" --describe --machine "$work/guest.raw" >"$work/raw.describe" || fail "--describe of the raw image"
timeout 30 "$pilk" --describe --machine "$work/guest.core" >"$work/core.describe" || fail "--describe of the core"
grep -q "^Image: raw image" "$work/raw.describe" || fail "raw image kind: $(cat "$work/raw.describe")"
grep -Eq "^Image: ELF(32|64) core" "$work/core.describe" || fail "core kind: $(cat "$work/core.describe")"
sed '1,/^$/d' "$work/raw.describe" >"$work/raw.machine"
sed '1,/^$/d' "$work/core.describe" >"$work/core.machine"
diff -u "$work/raw.machine" "$work/core.machine" || fail "the two dumps describe different machines"
# SeaBIOS keeps 1 KB for its extended BIOS data area.
grep -q "^Conventional memory: 639 KB (the BIOS word at 0040:0013), LowTop 9FC0:0000$" "$work/raw.machine" ||
  fail "conventional memory: $(cat "$work/raw.machine")"
grep -q "^XMS driver: present, extended memory 00110000-00FFFFFF (15296 KB)$" "$work/raw.machine" ||
  fail "extended memory: $(cat "$work/raw.machine")"

# The search, headless: y to the hit in conventional memory, y to the one in
# extended memory.
for kind in raw core; do
  mkdir "$work/run-$kind"
  (cd "$work/run-$kind" && timeout 60 "$pilk" --machine "$work/guest.$kind" --keys 'yy' --screen screen.txt "$phrase") ||
    fail "the search of the $kind dump ended with $?"
done
cmp "$work/run-raw/screen.txt" "$work/run-core/screen.txt" || fail "the screens differ"
cmp "$work/run-raw/PIL.K" "$work/run-core/PIL.K" || fail "the recovery files differ"
grep -q "Recovered text put in file PIL.K" "$work/run-raw/screen.txt" || fail "no closing message: $(head -25 "$work/run-raw/screen.txt")"
grep -aq "Dear Martha, the boats came in late" "$work/run-raw/PIL.K" || fail "the letter was not saved"
grep -aq "Minutes of the harbour committee" "$work/run-raw/PIL.K" || fail "the minutes were not saved"
# Each text under its header: the top lies a few frame bytes before the
# text (their windows still hold enough text to score as text).
grep -aEq "\*\*\* PILK V3\.2 \(RAM address: [0-9A-F]{4}:[0-9A-F]{4} h\)  \*\*\*" "$work/run-raw/PIL.K" ||
  fail "the letter's header: $(head -c 300 "$work/run-raw/PIL.K")"
grep -aEq "\*\*\* PILK V3\.2 \(XMS Handle: 2A40 h,  Address: 020003[0-9A-F] h\)  \*\*\*" "$work/run-raw/PIL.K" ||
  fail "the minutes' header: $(cat -v "$work/run-raw/PIL.K")"

echo "QEMU dumps: raw image and ELF core describe and search alike ($SECONDS s)"
[ "$SECONDS" -lt 60 ] || fail "took $SECONDS s"
