#!/usr/bin/env python3
"""The whole-program benchmark's helper: makes the images, times the runs and
prints the figures. bench/whole_program.sh builds PILK and calls it; it can
also be run on its own (python3 bench/whole_program.py --help).

Images (deterministic, the same bytes on every machine for one size):
  raw-SIZE.bin   stretches of DOS text, zeros and random bytes, the phrase
                 absent, the BIOS word at 0040:0013 saying 640 KB;
  core-SIZE.elf  the same memory as an ELF64 core (two PT_LOAD segments);
  ems-SIZE.json  a snapshot of the raw image whose lower part is XMS and whose
                 upper half is EMS handles with their pages scattered over it
                 (at most the 65,535 pages a snapshot holds).

  save-72M.bin   a machine holding one text of 64,000,000 bytes, for the save.

Each round runs, one after the other: PILK headless on the raw image, grep,
ripgrep, PILK on the ELF core, PILK on the snapshot and PILK in a detached
80 x 25 tmux, so that every figure of one image comes from the same minutes.
"""

import argparse
import json
import os
import random
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GENERATOR_VERSION = 1
PHRASE = "gooseberry bushes"
PAGE = 16384
MAX_EMS_PAGES = 65535
XMS_FIRST_HANDLE = 0x2A40
XMS_HANDLE_STRIDE = 4
XMS_MAX_BLOCK = 0xFFFF * 1024
EXTENDED_START = 0x110000
ELF_DATA_OFFSET = 0x1000

WORDS = """the of and to in is was that for it with as his on be at by had this not are but from or
have an they which one you were her all she there would their we him been has when who will more no
if out so said what up its about into than them can only other new some could time these two may then
do first any my now such like our over man me even most made after also did many before must through
back years where much your way well down should because each just those people how too little state
good very make world still own see men work long get here between both life being under never day
same another know while last might us great old year off come since against go came right used take
three letter garden summer cousin window kitchen river orchard harvest evening morning weather quiet
village market doctor sister brother father mother uncle aunt wrote write news picked apples pears
plums cherries hedge path gate field meadow barn yard pond ducks hens sheep cows horse cart road town
church school bell clock tea bread butter jam honey milk cream cake pie supper dinner table chair""".split()


def log(message):
    print(message, file=sys.stderr, flush=True)


# --- Sizes --------------------------------------------------------------------

def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().rstrip("IB")
    if text and text[-1] in units:
        return int(text[:-1]) * units[text[-1]]
    return int(text)


def size_name(size):
    for unit, shift in (("G", 30), ("M", 20), ("K", 10)):
        if size % (1 << shift) == 0:
            return f"{size >> shift}{unit}"
    return str(size)


def size_label(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} bytes"


# --- Image generation ------------------------------------------------------------

def text_pool(rng, size):
    """DOS text: words in sentences, lines of up to 70 characters, CR LF."""
    out = []
    line = []
    length = 0
    total = 0
    sentence_start = True
    while total < size:
        word = rng.choice(WORDS)
        if sentence_start:
            word = word.capitalize()
        sentence_start = False
        if rng.random() < 0.12:
            word += rng.choice(".,.;")
            sentence_start = word.endswith(".")
        if length + len(word) + 1 > 70:
            text = " ".join(line) + "\r\n"
            out.append(text)
            total += len(text)
            line, length = [], 0
        line.append(word)
        length += len(word) + 1
    data = "".join(out).encode("ascii")[:size]
    assert PHRASE.encode() not in data
    return data


class Pools:
    """The stretches an image is cut from: random bytes, text and zeros."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.random = rng.randbytes(16 << 20)
        self.text = text_pool(rng, 4 << 20)
        self.zeros = bytes(1 << 20)


def write_stretches(f, rng, pools, size):
    """Writes size bytes of stretches: 40% text, 30% zeros, 30% random."""
    written = 0
    while written < size:
        length = min(size - written, rng.randint(1, 256) * 4096 + rng.randint(0, 4095))
        kind = rng.random()
        if kind < 0.4:
            pool = pools.text
        elif kind < 0.7:
            pool = None
        else:
            pool = pools.random
        left = length
        while left > 0:
            if pool is None:
                piece = memoryview(pools.zeros)[: min(left, len(pools.zeros))]
            else:
                n = min(left, len(pool) // 2)
                at = rng.randrange(0, len(pool) - n)
                piece = memoryview(pool)[at : at + n]
            f.write(piece)
            left -= len(piece)
        written += length


def stamp_of(path):
    try:
        with open(path + ".stamp") as f:
            return f.read().strip()
    except OSError:
        return None


def make_raw(path, size):
    stamp = f"raw v{GENERATOR_VERSION} {size}"
    if os.path.exists(path) and os.path.getsize(path) == size and stamp_of(path) == stamp:
        return
    log(f"  writing {path} ({size_label(size)})")
    seed = 0x50494C4B ^ size
    rng = random.Random(seed)
    pools = Pools(seed)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        write_stretches(f, rng, pools, size)
        # The BIOS data word at 0040:0013: 640 KB of conventional memory.
        f.seek(0x413)
        f.write(struct.pack("<H", 640))
    os.replace(tmp, path)
    with open(path + ".stamp", "w") as f:
        f.write(stamp + "\n")


def make_elf(path, raw, size):
    """The raw image's memory as an ELF64 core: the first 640 KB and the rest
    as two PT_LOAD segments at their physical addresses, page-aligned."""
    stamp = f"elf v{GENERATOR_VERSION} {size}"
    if os.path.exists(path) and os.path.getsize(path) == ELF_DATA_OFFSET + size and stamp_of(path) == stamp:
        return
    log(f"  writing {path}")
    split = 0xA0000
    segments = [(0, split), (split, size - split)]
    header = bytearray(ELF_DATA_OFFSET)
    struct.pack_into("<4sBBBBB7xHHIQQQIHHHHHH", header, 0, b"\x7fELF", 2, 1, 1, 0, 0,
                     4, 62, 1, 0, 64, 0, 0, 64, 56, len(segments), 0, 0, 0)
    for i, (address, length) in enumerate(segments):
        struct.pack_into("<IIQQQQQQ", header, 64 + 56 * i, 1, 4, ELF_DATA_OFFSET + address, 0, address,
                         length, length, 0x1000)
    tmp = path + ".part"
    with open(tmp, "wb", buffering=0) as out, open(raw, "rb", buffering=0) as src:
        out.write(header)
        done = 0
        while done < size:
            n = os.copy_file_range(src.fileno(), out.fileno(), min(size - done, 1 << 30), done,
                                   ELF_DATA_OFFSET + done)
            if n <= 0:
                raise OSError(f"{raw}: short copy into {tmp}")
            done += n
    os.replace(tmp, path)
    with open(path + ".stamp", "w") as f:
        f.write(stamp + "\n")


def ems_layout(size):
    """Where the snapshot's EMS pages lie: the upper half of the image, or its
    top 65,535 pages when the half holds more."""
    pages = min((size // 2) // PAGE, MAX_EMS_PAGES)
    return size - pages * PAGE, pages


def make_snapshot(path, raw, size):
    ems_start, pages = ems_layout(size)
    rng = random.Random(0x454D53 ^ size)
    order = list(range(pages))
    rng.shuffle(order)
    addresses = [ems_start + p * PAGE for p in order]
    # Extended memory below the EMS pages: blocks of 65,535 KB held by the
    # image, the last piece free for PILK's reservation, as a raw image lays it out.
    blocks = []
    at = EXTENDED_START
    handle = XMS_FIRST_HANDLE
    while ems_start - at > XMS_MAX_BLOCK:
        blocks.append({"handle": handle, "address": at, "size_kb": 0xFFFF})
        at += XMS_MAX_BLOCK
        handle += XMS_HANDLE_STRIDE
    # EMS handles of 512 pages each; an eighth of the pages are left free.
    free_count = pages // 8
    held, free = addresses[: pages - free_count], addresses[pages - free_count :]
    handles = [{"handle": 0, "pages": []}]
    for i in range(0, len(held), 512):
        handles.append({"handle": len(handles), "pages": held[i : i + 512]})
    snapshot = {
        "format": 1,
        "name": f"benchmark {size_label(size)}, upper part EMS",
        "image": os.path.basename(raw),
        "a20_enabled": False,
        "xms": {"extended_memory": {"start": EXTENDED_START, "end": ems_start}, "blocks": blocks},
        "ems": {"handles": handles, "free_pages": free},
    }
    text = json.dumps(snapshot, separators=(",", ":")) + "\n"
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


SAVE_TEXT_BYTES = 64_000_000
SAVE_IMAGE_BYTES = 72 << 20


def make_save_image(path):
    """A machine whose extended memory holds one text of 64,000,000 bytes with
    the phrase near its start, random bytes before and after it: answering y
    saves a record of about 64 MB."""
    stamp = f"save v{GENERATOR_VERSION} {SAVE_IMAGE_BYTES}"
    if os.path.exists(path) and os.path.getsize(path) == SAVE_IMAGE_BYTES and stamp_of(path) == stamp:
        return
    log(f"  writing {path}")
    rng = random.Random(0x53415645)
    pools = Pools(0x53415645)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        write_stretches(f, rng, pools, 1 << 20)
        f.write(rng.randbytes((2 << 20) - f.tell()))
        body = bytearray()
        while len(body) < SAVE_TEXT_BYTES:
            body += pools.text
        body = body[:SAVE_TEXT_BYTES]
        body[1000 : 1000 + len(PHRASE)] = PHRASE.encode()
        f.write(body)
        f.write(rng.randbytes(SAVE_IMAGE_BYTES - f.tell()))
        f.seek(0x413)
        f.write(struct.pack("<H", 640))
    os.replace(tmp, path)
    with open(path + ".stamp", "w") as f:
        f.write(stamp + "\n")


def measure_save(args, folder, workdir):
    """PILK headless answering y to the hit in the save image: the whole run,
    and the record's size in PIL.K."""
    image = os.path.join(folder, "save-72M.bin")
    make_save_image(image)
    warm(image)
    results = []
    for _ in range(args.save_rounds):
        record = os.path.join(workdir, "PIL.K")
        if os.path.exists(record):
            os.remove(record)
        t, m, code, out, err = run_timed([args.pilk, "--keys", "y", "--machine", image, "--"] + PHRASE.split(),
                                         cwd=workdir)
        if code != 0 or b"Recovered text put in file PIL.K" not in out:
            raise Failure(f"save: PILK exited {code} without saving: {err.strip()}")
        results.append((t, os.path.getsize(record), m))
    t = median([r[0] for r in results])
    size = results[0][1]
    return (f"== a save headless: a record of {size} bytes in {t:.3f} s, {size / t / 1e6:.1f} MB/s "
            f"(the whole run, median of {len(results)}), PILK peak RSS {max(r[2] for r in results) / (1 << 20):.0f} MiB ==")


def images_needed(size):
    """Bytes of disk one size needs: the raw image and the ELF core."""
    return 2 * size + 2 * ELF_DATA_OFFSET + (2 << 20)


def prepare_images(folder, size):
    name = size_name(size)
    raw = os.path.join(folder, f"raw-{name}.bin")
    elf = os.path.join(folder, f"core-{name}.elf")
    ems = os.path.join(folder, f"ems-{name}.json")
    make_raw(raw, size)
    make_elf(elf, raw, size)
    make_snapshot(ems, raw, size)
    return raw, elf, ems


def missing_bytes(folder, size):
    """Disk space still needed for a size (images already made count as there)."""
    name = size_name(size)
    have = 0
    for f in (f"raw-{name}.bin", f"core-{name}.elf"):
        p = os.path.join(folder, f)
        if os.path.exists(p):
            have += os.path.getsize(p)
    return max(0, images_needed(size) - have)


# --- Timing ----------------------------------------------------------------------------

def run_timed(argv, env=None, cwd=None):
    """Runs argv; returns (seconds, peak resident bytes, exit code, standard
    output, standard error). Every tool is started and waited for alike."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=err, env=env, cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (elapsed, usage.ru_maxrss * 1024, proc.returncode, out.read(1 << 16),
                err.read(1 << 16).decode(errors="replace"))


def time_one_command(args):
    """Inside tmux: runs the command and writes 'seconds rss code' to a file."""
    elapsed, rss, code, _ = run_timed_tty(args.argv)
    with open(args.out + ".part", "w") as f:
        f.write(f"{elapsed} {rss} {code}\n")
    os.replace(args.out + ".part", args.out)


def run_timed_tty(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status), ""


class Tmux:
    """A private tmux server (its own socket) for the terminal front end."""

    def __init__(self, workdir):
        self.socket = f"pilk-bench-{os.getpid()}"
        self.workdir = workdir
        self.count = 0

    def run(self, argv, timeout):
        self.count += 1
        out = os.path.join(self.workdir, f"tmux-{self.count}.result")
        inner = [sys.executable, os.path.abspath(__file__), "time-one", "--out", out, "--"] + argv
        session = f"run{self.count}"
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d", "-s", session,
                        "-x", "80", "-y", "25", "-c", self.workdir,
                        " ".join(shell_quote(a) for a in inner) + "; tmux -L " + self.socket +
                        " wait-for -S done" + str(self.count)],
                       check=True, env=dict(os.environ, TERM="xterm-256color"))
        try:
            subprocess.run(["tmux", "-L", self.socket, "wait-for", "done" + str(self.count)], timeout=timeout,
                           check=True)
        except subprocess.TimeoutExpired:
            self.close()
            raise RuntimeError(f"the terminal run of {' '.join(argv)} did not end within {timeout} s")
        with open(out) as f:
            seconds, rss, code = f.read().split()
        os.remove(out)
        return float(seconds), int(rss), int(code)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)


def shell_quote(s):
    return shlex.quote(s)


# --- Cache control -------------------------------------------------------------------

def drop_from_cache(path):
    """Drops a file's pages from the page cache: the file's own pages first
    (posix_fadvise), the whole cache only when that left much behind and the
    system allows it."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    left = cached_fraction(path)
    if left is not None and left > 0.05:
        try:
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
        except OSError:
            pass


def cached_fraction(path):
    """The share of the file in the page cache, from fincore, or None."""
    if shutil.which("fincore") is None:
        return None
    r = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES,SIZE", path],
                       capture_output=True, text=True)
    try:
        res, size = (int(x) for x in r.stdout.split())
        return res / size if size else None
    except ValueError:
        return None


def warm(path):
    """Reads the file once so that warm runs meet it in the page cache."""
    with open(path, "rb", buffering=0) as f:
        while f.read(16 << 20):
            pass


# --- The measurements ------------------------------------------------------------------

def median(xs):
    return statistics.median(xs) if xs else float("nan")


def fmt_s(x):
    return f"{x:8.3f} s"


def gbps(size, seconds):
    return size / seconds / 1e9


class Failure(Exception):
    pass


def check_pilk(label, code, err):
    if code != 0:
        raise Failure(f"{label}: PILK exited {code}: {err.strip()}")


def measure_size(args, size, raw, elf, ems, tmux, workdir):
    pilk = args.pilk
    phrase = PHRASE.split()
    headless = lambda machine: [pilk, "--keys", "", "--machine", machine, "--"] + phrase
    grep = ["grep", "-c", "-F", "-a", PHRASE, raw]
    rg = ["rg", "-c", "-F", "-a", PHRASE, raw]
    env_c = dict(os.environ, LC_ALL="C")
    rounds = max(args.rounds, args.rg_rounds)
    times = {k: [] for k in ("pilk", "grep", "rg", "elf", "ems", "term")}
    rss = {k: [] for k in ("pilk", "elf", "ems", "term")}

    def pilk_run(kind, machine):
        t, m, code, out, err = run_timed(headless(machine), cwd=workdir)
        check_pilk(kind, code, err)
        if b"Text not found" not in out:
            raise Failure(f"{kind}: PILK did not end at its closing box \"Text not found\"")
        return t, m

    def tool_run(argv):
        t, _, code, out, err = run_timed(argv, env=env_c)
        if code not in (0, 1) or out.strip() not in (b"", b"0"):
            raise Failure(f"{argv[0]} found the phrase in {raw} or failed (exit {code}): {err.strip()}")
        return t

    for f in (raw, elf):
        warm(f)
    for r in range(rounds):
        t, m = pilk_run("raw image", raw)
        times["pilk"].append(t)
        rss["pilk"].append(m)
        times["rg"].append(tool_run(rg))
        if r >= args.rounds:
            continue
        times["grep"].append(tool_run(grep))
        t, m = pilk_run("ELF core", elf)
        times["elf"].append(t)
        rss["elf"].append(m)
        t, m = pilk_run("EMS snapshot", ems)
        times["ems"].append(t)
        rss["ems"].append(m)
        if tmux is not None:
            t, m, code = tmux.run([pilk, "--machine", raw, "--"] + phrase, timeout=600)
            if code != 0:
                raise Failure(f"terminal run: PILK exited {code}")
            times["term"].append(t)
            rss["term"].append(m)

    cold = {k: [] for k in ("pilk", "rg", "grep")}
    cold_note = ""
    for _ in range(args.cold_rounds):
        for k in ("pilk", "rg", "grep"):
            drop_from_cache(raw)
            left = cached_fraction(raw)
            if left is not None and left > 0.05:
                cold_note = f" (the cache kept {left:.0%} of the image: not a cold run)"
            cold[k].append(pilk_run("cold raw image", raw)[0] if k == "pilk" else tool_run(rg if k == "rg" else grep))
    if args.cold_rounds > 0:
        warm(raw)
    return times, rss, cold, cold_note


def report(size, times, rss, cold, cold_note, ems_pages):
    med = {k: median(v) for k, v in times.items()}
    lines = []
    lines.append(f"== raw {size_label(size)} ({size} bytes), phrase absent ==")
    lines.append(f"  PILK headless     {fmt_s(med['pilk'])}  {gbps(size, med['pilk']):6.2f} GB/s  "
                 f"({len(times['pilk'])} runs)")
    lines.append(f"  grep -c -F -a     {fmt_s(med['grep'])}  {gbps(size, med['grep']):6.2f} GB/s  "
                 f"({len(times['grep'])} runs)")
    lines.append(f"  rg -c -F -a       {fmt_s(med['rg'])}  {gbps(size, med['rg']):6.2f} GB/s  "
                 f"({len(times['rg'])} runs)")
    lines.append(f"  PILK / grep       {med['pilk'] / med['grep']:8.2f}")
    lines.append(f"  PILK / rg         {med['pilk'] / med['rg']:8.2f}")
    lines.append(f"  ELF core          {fmt_s(med['elf'])}  ratio to raw {med['elf'] / med['pilk']:5.2f}")
    lines.append(f"  EMS snapshot      {fmt_s(med['ems'])}  ratio to raw {med['ems'] / med['pilk']:5.2f}  "
                 f"({ems_pages} scattered EMS pages)")
    if times["term"]:
        lines.append(f"  terminal (tmux)   {fmt_s(med['term'])}  ratio to headless {med['term'] / med['pilk']:5.2f}")
    else:
        lines.append("  terminal (tmux)   not measured (no tmux)")
    mib = lambda b: b / (1 << 20)
    peak = ", ".join(f"{k} {mib(max(v)):.0f} MiB" for k, v in rss.items() if v)
    lines.append(f"  PILK peak RSS     {peak}")
    if cold["pilk"]:
        cm = {k: median(v) for k, v in cold.items()}
        lines.append(f"  cold cache{cold_note}: PILK {cm['pilk']:.3f} s, rg {cm['rg']:.3f} s, grep {cm['grep']:.3f} s; "
                     f"PILK / rg {cm['pilk'] / cm['rg']:.2f}, PILK / grep {cm['pilk'] / cm['grep']:.2f}")
    return "\n".join(lines)


def main_run(args):
    sizes = [parse_size(s) for s in args.sizes.split()]
    folder = args.images
    if folder is None:
        folder = tempfile.mkdtemp(prefix="pilk-bench-")
        remove_after = not args.keep
    else:
        os.makedirs(folder, exist_ok=True)
        remove_after = False
    workdir = tempfile.mkdtemp(prefix="pilk-bench-run-")
    tmux = Tmux(workdir) if shutil.which("tmux") and not args.no_terminal else None
    print(f"PILK whole-program benchmark: {os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}), "
          f"load average {os.getloadavg()[0]:.2f}; rounds {args.rounds} (ripgrep {args.rg_rounds}), "
          f"cold rounds {args.cold_rounds}; images in {folder}", flush=True)
    print(f"  {subprocess.run(['rg', '--version'], capture_output=True, text=True).stdout.splitlines()[0]}; "
          f"{subprocess.run(['grep', '--version'], capture_output=True, text=True).stdout.splitlines()[0]}",
          flush=True)
    status = 0
    try:
        for size in sizes:
            need = missing_bytes(folder, size)
            free = shutil.disk_usage(folder).free
            if need > 0 and free - need < args.reserve:
                print(f"== raw {size_label(size)}: skipped, the images need {need / 1e9:.1f} GB more and "
                      f"{folder} has {free / 1e9:.1f} GB free ==", flush=True)
                continue
            log(f"preparing {size_label(size)}")
            raw, elf, ems = prepare_images(folder, size)
            log(f"measuring {size_label(size)}")
            try:
                times, rss, cold, note = measure_size(args, size, raw, elf, ems, tmux, workdir)
            except Failure as e:
                print(f"== raw {size_label(size)}: {e} ==", flush=True)
                status = 1
                continue
            print(report(size, times, rss, cold, note, ems_layout(size)[1]), flush=True)
            if remove_after:
                for f in (raw, elf, ems, raw + ".stamp", elf + ".stamp"):
                    if os.path.exists(f):
                        os.remove(f)
        if args.save_rounds > 0:
            try:
                print(measure_save(args, folder, workdir), flush=True)
            except Failure as e:
                print(f"== a save: {e} ==", flush=True)
                status = 1
            if remove_after:
                for f in ("save-72M.bin", "save-72M.bin.stamp"):
                    if os.path.exists(os.path.join(folder, f)):
                        os.remove(os.path.join(folder, f))
    finally:
        if tmux is not None:
            tmux.close()
        shutil.rmtree(workdir, ignore_errors=True)
        if remove_after:
            shutil.rmtree(folder, ignore_errors=True)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run", help="make the images and time every run")
    run.add_argument("--pilk", required=True, help="the pilk binary")
    run.add_argument("--sizes", default="64M 1G 4G")
    run.add_argument("--images", default=None, help="folder for the images (kept there between runs)")
    run.add_argument("--keep", action="store_true", help="keep images made in a temporary folder")
    run.add_argument("--rounds", type=int, default=5)
    run.add_argument("--rg-rounds", type=int, default=9)
    run.add_argument("--cold-rounds", type=int, default=3)
    run.add_argument("--save-rounds", type=int, default=3, help="runs of the save of a 64 MB record")
    run.add_argument("--no-terminal", action="store_true")
    run.add_argument("--reserve", type=int, default=2 << 30, help="disk bytes to leave free")
    gen = sub.add_parser("generate", help="only make the images of the sizes")
    gen.add_argument("--sizes", default="64M 1G 4G")
    gen.add_argument("--images", required=True)
    one = sub.add_parser("time-one", help="(inside tmux) time one command")
    one.add_argument("--out", required=True)
    one.add_argument("argv", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command == "run":
        args.pilk = os.path.abspath(args.pilk)
        return main_run(args)
    if args.command == "generate":
        os.makedirs(args.images, exist_ok=True)
        for s in args.sizes.split():
            prepare_images(args.images, parse_size(s))
        return 0
    if args.command == "time-one":
        if args.argv and args.argv[0] == "--":
            args.argv = args.argv[1:]
        time_one_command(args)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
