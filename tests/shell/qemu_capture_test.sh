#!/usr/bin/env bash
# pilk --capture-qemu against real QEMU guests with no disk and no network:
# SeaBIOS boots to its boot failure, a loader device has put a text into
# extended memory. The capture takes the RAM into the caller's folder (QEMU
# runs in a folder of its own), prints the image's --describe, and leaves a
# running guest running and a stopped one stopped; an existing file, a socket
# that is no human monitor, a full disk and a guest that goes away end with a
# message and exit 2 and leave no file. A signal while the memory is taken
# ends pilk with 128 + its number once the guest runs on; a folder replaced
# meanwhile, a monitor that another client holds and a description that
# fails are told as such.
# Usage: qemu_capture_test.sh PILK_BINARY   (exit 77: skipped)
set -euo pipefail

pilk=$(realpath "$1")
qemu=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "qemu-system-i386/x86_64 not installed: skipped"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

phrase="lantern by the harbour wall"
printf 'Minutes of the harbour committee. The old %s is to be repaired before winter.\r\n' "$phrase" >"$work/ext.txt"

# A monitor client: each argument a command, the answers printed.
cat >"$work/monitor.py" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(20)
s.connect(sys.argv[1])
def answer():
    buf = b""
    while not buf.endswith(b"(qemu) "):
        data = s.recv(65536)
        if not data:
            raise SystemExit("monitor closed the connection")
        buf += data
    return buf.decode(errors="replace").split("\r\n", 1)[-1][:-len("(qemu) ")]
answer()
for command in sys.argv[2:]:
    s.sendall(command.encode() + b"\n")
    print(answer().replace("\r", ""), end="")
EOF
monitor() { timeout 30 python3 "$work/monitor.py" "$@"; }

# start_guest NAME [QEMU OPTION]...: a 16 MB guest running in $work/NAME.qemu,
# its monitor on $work/NAME.mon; waits for SeaBIOS's boot failure (with
# ready=socket only for the monitor's socket). With limit=KB QEMU may write
# no larger file; with xfsz=ignore it ignores the signal for a write past
# that.
start_guest() {
  local name=$1
  shift
  mkdir -p "$work/$name.qemu"
  (
    cd "$work/$name.qemu"
    if [ -n "${limit:-}" ]; then ulimit -f "$limit"; fi
    if [ "${xfsz:-}" = ignore ]; then trap '' XFSZ; fi
    timeout 120 "$qemu" -nodefaults -display none -m 16 -no-reboot -nic none \
    -debugcon "file:$work/$name.bios.log" -global isa-debugcon.iobase=0x402 \
    -device "loader,file=$work/ext.txt,addr=0x200000,force-raw=on" \
    -monitor "unix:$work/$name.mon,server,nowait" "$@" >"$work/$name.qemu.out" 2>&1 &
    # Ended by the test, it ends QEMU; ended by a signal, QEMU's end is
    # reported into its own output, not the test's.
    trap 'kill $! 2>/dev/null; wait $!; exit 143' TERM
    wait $!
  ) 2>>"$work/$name.qemu.out" &
  pids+=($!)
  for _ in $(seq 200); do
    if [ -S "$work/$name.mon" ]; then
      [ "${ready:-}" = socket ] && return 0
      grep -q "No bootable device" "$work/$name.bios.log" 2>/dev/null && return 0
    fi
    sleep 0.1
  done
  fail "$name: the guest did not reach SeaBIOS's boot failure: $(cat "$work/$name.qemu.out")"
}
status() { monitor "$work/$1.mon" "info status"; }

# capture NAME FILE: pilk --capture-qemu from the caller's folder $work/caller,
# its output in $work/NAME.out and .err, its exit code in $code.
mkdir "$work/caller"
capture() {
  code=0
  (cd "$work/caller" && timeout 60 "$pilk" --capture-qemu "$work/$1.mon" "$2" >"$work/$1.out" 2>"$work/$1.err") || code=$?
}
no_files() {
  [ -z "$(ls -A "$work/caller")" ] || fail "$1: left files behind: $(ls -A "$work/caller")"
  [ -z "$(ls -A "$work/$1.qemu")" ] || fail "$1: files in QEMU's folder: $(ls -A "$work/$1.qemu")"
}

# A running guest: the RAM into the caller's folder under the relative
# name, the --describe of it, the guest running on, the text in the image.
start_guest running
capture running guest.raw
[ "$code" = 0 ] || fail "running: exit $code: $(cat "$work/running.err")"
image=$work/caller/guest.raw
[ "$(stat -c %s "$image")" = 16777216 ] || fail "running: $(stat -c %s "$image") bytes, not the 16 MB of RAM"
[ -z "$(ls -A "$work/running.qemu")" ] || fail "running: QEMU's own folder got $(ls -A "$work/running.qemu")"
[ "$(ls -A "$work/caller")" = guest.raw ] || fail "running: the caller's folder holds $(ls -A "$work/caller")"
"$pilk" --describe --machine "$image" >"$work/running.describe"
head -1 "$work/running.out" | grep -qx "guest.raw: 16384 KB of RAM taken from the QEMU guest at $work/running.mon; the guest runs on" ||
  fail "running: first line: $(head -1 "$work/running.out")"
tail -n +3 "$work/running.out" | cmp -s - "$work/running.describe" ||
  fail "running: the capture's description differs: $(diff <(tail -n +3 "$work/running.out") "$work/running.describe")"
grep -q "^XMS driver: present, extended memory 00110000-00FFFFFF (15296 KB)$" "$work/running.describe" ||
  fail "running: $(cat "$work/running.describe")"
cmp -s <(tail -c +$((0x200000 + 1)) "$image" | head -c "$(stat -c %s "$work/ext.txt")") "$work/ext.txt" ||
  fail "running: the loader's text is not at 0x200000"
status running | grep -qx "VM status: running" || fail "running: the guest is $(status running)"
(cd "$work/caller" && timeout 60 "$pilk" --machine guest.raw --keys y --screen screen.txt "$phrase" >/dev/null) ||
  fail "running: the search of the capture ended with $?"
grep -aq "Minutes of the harbour committee" "$work/caller/PIL.K" || fail "running: the text was not recovered"

# An existing file is not overwritten, and the guest is not touched.
capture running guest.raw
[ "$code" = 2 ] || fail "existing file: exit $code"
grep -qx "pilk: guest.raw: already exists; PILK does not overwrite it" "$work/running.err" ||
  fail "existing file: $(cat "$work/running.err")"
[ "$(stat -c %s "$image")" = 16777216 ] || fail "existing file: it was changed"
status running | grep -qx "VM status: running" || fail "existing file: the guest is $(status running)"
rm -f "$work/caller/"*

# A guest the user stopped stays stopped.
start_guest stopped
monitor "$work/stopped.mon" stop >/dev/null
capture stopped guest.raw
[ "$code" = 0 ] || fail "stopped: exit $code: $(cat "$work/stopped.err")"
head -1 "$work/stopped.out" | grep -q "; the guest stays stopped$" || fail "stopped: $(head -1 "$work/stopped.out")"
status stopped | grep -qx "VM status: paused" || fail "stopped: the guest is $(status stopped)"
rm -f "$work/caller/"*

# Sockets that are no human monitor: QEMU's QMP, and a stranger.
start_guest qmp -qmp "unix:$work/qmp.socket,server,nowait"
ln -s "$work/qmp.socket" "$work/qmpsock.mon"
capture qmpsock guest.raw
[ "$code" = 2 ] || fail "QMP: exit $code"
grep -q "^pilk: $work/qmpsock.mon: a QMP socket, not the human monitor" "$work/qmpsock.err" || fail "QMP: $(cat "$work/qmpsock.err")"
python3 -c "
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(1)
c, _ = s.accept()
c.sendall(b'SSH-2.0-OpenSSH_9.2\r\n')
c.recv(100)
" "$work/stranger.mon" &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/stranger.mon" ] && break; sleep 0.1; done
capture stranger guest.raw
[ "$code" = 2 ] || fail "stranger: exit $code"
grep -qx "pilk: $work/stranger.mon: not a QEMU monitor: it said \"SSH-2.0-OpenSSH_9.2\"" "$work/stranger.err" ||
  fail "stranger: $(cat "$work/stranger.err")"
mkdir -p "$work/qmpsock.qemu" "$work/stranger.qemu"
no_files qmpsock

# A full disk: QEMU may write no more than 4 MB (a file size limit whose
# signal it ignores, so that its writes fail); the guest runs on.
limit=4096 xfsz=ignore start_guest full
capture full guest.raw
[ "$code" = 2 ] || fail "full disk: exit $code"
grep -q "^pilk: guest.raw: QEMU could not save the memory: .*IO error.* (is the disk full?)$" "$work/full.err" ||
  fail "full disk: $(cat "$work/full.err")"
no_files full
status full | grep -qx "VM status: running" || fail "full disk: the guest is $(status full)"

# A guest that goes away while its memory is taken: the same limit kills it.
limit=4096 start_guest gone
capture gone guest.raw
[ "$code" = 2 ] || fail "gone: exit $code"
grep -qx "pilk: $work/gone.mon: the QEMU monitor closed the connection: the guest has gone away" "$work/gone.err" ||
  fail "gone: $(cat "$work/gone.err")"
no_files gone
gone_code=0
wait "${pids[-1]}" 2>/dev/null || gone_code=$?
[ "$gone_code" = $((128 + $(kill -l XFSZ))) ] || fail "gone: QEMU ended with $gone_code, not by the file size limit"

# A monitor client between pilk and QEMU's monitor that acts when pilk sends
# pmemsave: "signal NAME" passes it on, sends pilk the signal and holds
# QEMU's answers back until pilk says on standard error what it waits for;
# "swap FOLDER TARGET" first moves FOLDER to FOLDER.old and puts a symbolic
# link to TARGET in its place. pilk runs with every signal at its default;
# the proxy prints "exit N" or "killed N".
cat >"$work/proxy.py" <<'EOF'
import os, select, signal, socket, subprocess, sys
listen, upstream, out, err, action, arg, target = sys.argv[1:8]
server = socket.socket(socket.AF_UNIX)
server.bind(listen)
server.listen(1)
server.settimeout(20)
def defaults():
    for n in range(1, signal.NSIG):
        try:
            signal.signal(n, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
pilk = subprocess.Popen(sys.argv[8:], stdout=open(out, "wb"), stderr=open(err, "wb"), preexec_fn=defaults)
client, _ = server.accept()
qemu = socket.socket(socket.AF_UNIX)
qemu.connect(upstream)
line, held = b"", False
while True:
    if held and b"waiting for" in open(err, "rb").read():
        held = False
    ready, _, _ = select.select([client] + ([] if held else [qemu]), [], [], 0.05)
    if qemu in ready:
        data = qemu.recv(65536)
        if not data:
            break
        client.sendall(data)
    if client in ready:
        data = client.recv(65536)
        if not data:
            break
        line += data
        saving = b"\n" in line and line.startswith(b"pmemsave")
        if saving and action == "swap":
            os.rename(arg, arg + ".old")
            os.symlink(target, arg)
        qemu.sendall(data)
        if saving and action == "signal":
            pilk.send_signal(getattr(signal, "SIG" + arg))
            held = True
        if b"\n" in line:
            line = line[line.rfind(b"\n") + 1:]
client.close()
qemu.close()
code = pilk.wait(30)
print("killed %d" % -code if code < 0 else "exit %d" % code)
EOF
proxy() { timeout 90 python3 "$work/proxy.py" "$@"; }

# Signals that end PILK, each while QEMU writes the memory: pilk says what it
# waits for, lets the guest run on, removes the temporary file and ends with
# 128 + the signal's number.
for sig in QUIT TERM INT HUP USR1; do
  rm -f "$work/signal.proxy"
  result=$(proxy "$work/signal.proxy" "$work/running.mon" "$work/signal.out" "$work/signal.err" signal "$sig" - \
    sh -c 'cd "$1" && exec "$2" --capture-qemu "$3" guest.raw' sh "$work/caller" "$pilk" "$work/signal.proxy")
  [ "$result" = "exit $((128 + $(kill -l "$sig")))" ] || fail "SIG$sig: $result: $(cat "$work/signal.err")"
  grep -qxF "pilk: $work/signal.proxy: SIG$sig: waiting for the QEMU monitor to answer \`pmemsave\`, then \`cont\`, to let the guest run on (another signal ends the wait and leaves the guest stopped)" "$work/signal.err" ||
    fail "SIG$sig: $(cat "$work/signal.err")"
  grep -qxF "pilk: guest.raw: SIG$sig ended the capture; no image was written; the guest runs on" "$work/signal.err" ||
    fail "SIG$sig: $(cat "$work/signal.err")"
  no_files running
  status running | grep -qx "VM status: running" || fail "SIG$sig: the guest is $(status running)"
done

# The image's folder replaced by a link while QEMU writes: nothing lands
# behind the link, nothing stays in the folder.
mkdir "$work/images" "$work/elsewhere"
result=$(proxy "$work/swap.proxy" "$work/running.mon" "$work/swap.out" "$work/swap.err" swap "$work/images" \
  "$work/elsewhere" "$pilk" --capture-qemu "$work/swap.proxy" "$work/images/guest.raw")
[ "$result" = "exit 2" ] || fail "swapped folder: $result: $(cat "$work/swap.err")"
grep -qxF "pilk: $work/images/guest.raw: the folder $work/images was moved or replaced while QEMU wrote the memory, so the image went elsewhere; take it again" "$work/swap.err" ||
  fail "swapped folder: $(cat "$work/swap.err")"
[ -z "$(ls -A "$work/elsewhere")$(ls -A "$work/images.old")" ] ||
  fail "swapped folder: left $(ls -A "$work/elsewhere" "$work/images.old")"
status running | grep -qx "VM status: running" || fail "swapped folder: the guest is $(status running)"

# A monitor that another client holds: QEMU serves the first connection
# below, the second waits in its queue. Of two captures, one waits in the
# queue too and gets no greeting, the other finds the queue full; both end
# in their time limit and say why.
python3 -c '
import socket, sys, time
held = []
for _ in range(2):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
print("holding", flush=True)
time.sleep(60)
' "$work/running.mon" >"$work/holder.out" &
holder=$!
pids+=("$holder")
for _ in $(seq 50); do grep -q holding "$work/holder.out" && break; sleep 0.1; done
held_capture() { (cd "$work/caller" && timeout 60 "$pilk" --capture-qemu "$work/running.mon" "$1.raw" >/dev/null 2>"$work/held-$1.err"); }
held_capture a & a=$!
held_capture b & b=$!
for name in a b; do
  code=0
  if [ "$name" = a ]; then wait "$a" || code=$?; else wait "$b" || code=$?; fi
  [ "$code" = 2 ] || fail "held monitor: capture $name: exit $code: $(cat "$work/held-$name.err")"
  grep -q "^pilk: $work/running.mon: .*another client holds the QEMU monitor, which serves one at a time: close that connection and try again" "$work/held-$name.err" ||
    fail "held monitor: capture $name: $(cat "$work/held-$name.err")"
done
kill "$holder"
wait "$holder" 2>/dev/null || true
no_files running
status running | grep -qx "VM status: running" || fail "held monitor: the guest is $(status running)"

# A capture whose description fails is kept, and the message says so: the
# image of a guest started with -S (no BIOS has run, its word is 0), and a
# standard output that cannot be written.
ready=socket start_guest early -S
capture early guest.raw
[ "$code" = 2 ] || fail "-S: exit $code"
grep -qx "pilk: guest.raw: the capture succeeded and the image is kept (16384 KB of RAM taken from the QEMU guest at $work/early.mon; the guest stays stopped), but its description failed: $work/caller/guest.raw: the image's BIOS word at 0040:0013 holds 0 KB, .*" "$work/early.err" ||
  fail "-S: $(cat "$work/early.err")"
[ "$(stat -c %s "$work/caller/guest.raw")" = 16777216 ] || fail "-S: the image was not kept"
status early | grep -qx "VM status: paused (prelaunch)" || fail "-S: the guest is $(status early)"
rm -f "$work/caller/"*
code=0
(cd "$work/caller" && timeout 60 "$pilk" --capture-qemu "$work/running.mon" guest.raw >/dev/full 2>"$work/full-out.err") ||
  code=$?
[ "$code" = 2 ] || fail "/dev/full: exit $code"
grep -qxF "pilk: guest.raw: the capture succeeded and the image is kept (16384 KB of RAM taken from the QEMU guest at $work/running.mon; the guest runs on), but its description failed: standard output: cannot write: No space left on device" "$work/full-out.err" ||
  fail "/dev/full: $(cat "$work/full-out.err")"
[ "$(stat -c %s "$work/caller/guest.raw")" = 16777216 ] || fail "/dev/full: the image was not kept"
rm -f "$work/caller/"*

echo "QEMU capture: the RAM into the caller's folder, the guest as it was; refusals leave nothing"
