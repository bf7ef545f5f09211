#!/usr/bin/env bash
# The scan against a reference build: the same planted machines (phrases at
# chunk, block and page edges, beside zero bytes, over runs of their own
# bytes, in conventional memory, XMS blocks and scattered EMS pages, as raw
# images, an ELF core and snapshots), and seeded random machines whose
# conventional memory holds PILK's own data with the phrase in and around
# it, searched by both, refusing every hit in turn and taking each one:
# every screen, exit code and PIL.K must be the same. A save into a full
# disk too, where a mount namespace can be had. The reference commit is the
# one that moves a chunk over PILK's own data in the PC's order, checked
# against an independent model of the program on random machines of every
# region; a build that copies such a chunk at once differs from it here, and
# the sanitizer build aborts on the overlapping copy.
#   $1: the pilk binary.
# The reference is built once from the commit below (git archive) into
# build-scan-reference/ (or $PILK_SCAN_REFERENCE); without git or that
# commit the test is skipped.
set -uo pipefail

reference_commit=72bfe64d77f4edd9ad0c7c73f4032926a1a46bfa

pilk=${1:?usage: scan_differential_test.sh PILK}
pilk=$(cd "$(dirname "$pilk")" && pwd)/$(basename "$pilk")
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }

# --- The reference build ------------------------------------------------------------
# One for every build of the tree (the test command's builds share it).
refdir="${PILK_SCAN_REFERENCE:-$src/build-scan-reference}/$reference_commit"
ref="$refdir/build/pilk"
mkdir -p "$(dirname "$refdir")"
exec 9>"$(dirname "$refdir")/.lock" && flock 9
if [ ! -x "$ref" ]; then
  command -v git >/dev/null || { echo "git is not installed: no reference build"; exit 77; }
  git -C "$src" cat-file -e "$reference_commit^{commit}" 2>/dev/null ||
    { echo "commit $reference_commit is not in this repository: no reference build"; exit 77; }
  rm -rf "$refdir" && mkdir -p "$refdir/src"
  git -C "$src" archive "$reference_commit" | tar -x -C "$refdir/src" || { echo "cannot unpack the reference"; exit 1; }
  echo "building the reference pilk at $reference_commit"
  cmake -S "$refdir/src" -B "$refdir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPILK_BENCHMARKS=OFF >/dev/null &&
    cmake --build "$refdir/build" --target pilk -j "${PILK_BUILD_JOBS:-4}" >/dev/null ||
    { echo "cannot build the reference"; exit 1; }
fi
flock -u 9

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The planted machines -------------------------------------------------------------
# Each line of cases.txt: MACHINE-FILE <tab> PHRASE WORDS
python3 - "$work" <<'EOF'
import json, os, random, struct, sys

work = sys.argv[1]
rng = random.Random(1234)
CHUNK = 16380
words = b"the garden of my aunt is full of roses and apple trees this summer".split()

def text(n):
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
        if rng.random() < 0.08:
            out += b"\r\n"
    return out[:n]

def base(size):
    # Text everywhere, with stretches of zeros and of random bytes.
    m = bytearray(text(size))
    for _ in range(size // 40000):
        at, n = rng.randrange(0, size), rng.randrange(16, 3000)
        m[at:at + n] = bytes(min(n, size - at)) if rng.random() < 0.5 else rng.randbytes(min(n, size - at))
    m[0x413:0x415] = struct.pack("<H", 640)
    return m

def plant(m, at, phrase, margin=0):
    # With margin, text around it first, so that the hit is offered.
    if margin:
        lo, hi = max(0, at - margin), min(len(m), at + len(phrase) + margin)
        m[lo:hi] = text(hi - lo)
    m[at:at + len(phrase)] = phrase

cases = []

def raw(name, m, phrase):
    path = os.path.join(work, name + ".bin")
    with open(path, "wb") as f:
        f.write(m)
    cases.append((path, phrase))
    return path

def snapshot(name, image, body, phrase):
    path = os.path.join(work, name + ".json")
    snap = {"format": 1, "image": os.path.basename(image), "a20_enabled": False}
    snap.update(body)
    with open(path, "w") as f:
        json.dump(snap, f)
    cases.append((path, phrase))

P = b"gooseberry bushes"
L = len(P)
phrase = "gooseberry bushes"

# 1. Conventional memory: the phrase across and beside the chunk edges.
m = base(0x110000)
first = 0x100
shifts = (-L, -L + 1, -2, -1, 0, 1, 2, L - 2)
for k in range(1, 39):
    plant(m, first + k * CHUNK + shifts[k % len(shifts)], P, 40)
m[0x9FFF0 - 5:0x9FFF0 + 12] = P  # near the top of conventional memory
raw("low_edges", m, phrase)

# 2. Zeros beside and inside the phrase's place; a phrase with a 0x01 byte.
m = base(0x200000)
plant(m, 0x20000, P + b"\0")           # a zero right behind: not offered
plant(m, 0x30000, b"\0" + P)            # a zero right before
plant(m, 0x40000, P[:5] + b"\0" + P[6:])  # a zero inside: no hit
plant(m, 0x150000, P + b"\0\0\0")
plant(m, 0x160000 + 2 * CHUNK - 3, P)
raw("zeros", m, phrase)
m2 = bytearray(m)
plant(m2, 0x50000, b"x\0y")             # marked 0x01 matches the phrase's ☺
plant(m2, 0x150100, b"x\x01y")
plant(m2, 0x170000 + CHUNK - 1, b"x\0y")
raw("marked", m2, "x\u263ay")

# Zero bytes in a chunk's last bytes, within the context shown with a hit,
# and right behind a hit (which then ends at a marker): one case to a block
# of 20 KB, in its first chunk.
blocks3 = 24
size3 = 0x110000 + blocks3 * 20 * 1024
m3 = base(size3)
for n in range(blocks3):
    start = 0x110000 + n * 20 * 1024
    end = start + CHUNK
    gap = 1 + (n * 7) % 40
    m3[end - 400:end] = text(400)
    if n % 2:
        plant(m3, end - gap - 120, P)
    else:
        plant(m3, end - gap - L, P)
    m3[end - gap:end + 2] = bytes(gap + 2)
image3 = raw("zero_tails", m3, phrase)
cases.pop()
snapshot("zero_tails", image3, {
    "xms": {"extended_memory": {"start": 0x110000, "end": size3},
            "blocks": [{"handle": 0x100 + 4 * n, "address": 0x110000 + n * 20 * 1024, "size_kb": 20}
                       for n in range(blocks3 - 1)]},
    "ems": None}, phrase)

# 3. One repeated byte: a phrase of a's over runs of a.
m = base(0x180000)
m[0x30000:0x38000] = b"a" * 0x8000
m[0x120000:0x130000] = b"a" * 0x10000
plant(m, 0x120000 + 0x10000 - 1, b"ab")
raw("runs", m, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab")
cases.append((cases[-1][0], "aaaa"))

# 4. XMS blocks of odd sizes: the phrase at chunk and block edges, at a
# block's last bytes, and at the end of the image.
size = 0x110000 + 200 * 1024
m = base(size)
blocks = [(0x110000, 17), (0x110000 + 17 * 1024, 33), (0x110000 + 50 * 1024, 1), (0x110000 + 51 * 1024, 0)]
for i, (start, kb) in enumerate(blocks[:3]):
    end = start + kb * 1024
    if i == 1:
        plant(m, end - L + 3, P, 60)          # runs over the block's end: not in it
    else:
        plant(m, end - L, P, 60)              # the block's last bytes
    if kb > 16:
        for shift in (-L, -L + 1, -L + 2, 0):   # at the first chunk edges
            plant(m, start + CHUNK + shift + (shift + L) * 1000, P, 40)
        plant(m, start + 2 * (CHUNK - L + 1) - 5, P, 40)
plant(m, size - L, P)
image = raw("xms_edges", m, phrase)
snapshot("xms_blocks", image, {
    "xms": {"extended_memory": {"start": 0x110000, "end": size},
            "blocks": [{"handle": 0x10 + 4 * i, "address": a, "size_kb": kb} for i, (a, kb) in enumerate(blocks)]},
    "ems": None}, phrase)

# 5. EMS handles of scattered pages: the phrase across logical page edges
# (physically apart), at chunk edges and at a handle's last bytes.
pages = 48
ems_base = 0x200000
size = ems_base + pages * 16384
m = base(size)
order = list(range(pages))
rng.shuffle(order)
phys = [ems_base + p * 16384 for p in order]
def at_logical(handle_pages, logical, data):
    for i, b in enumerate(data):
        page, off = divmod(logical + i, 16384)
        m[handle_pages[page] + off] = b
h1, h2, free = phys[:20], phys[20:40], phys[40:]
for k in (1, 2, 5, 11, 19):
    at_logical(h1, k * 16384 - 7, P)          # across page k-1 / k
for k in (1, 2, 3):
    at_logical(h2, k * (CHUNK - L + 1) - 3, P)  # across chunk edges
    at_logical(h2, k * (CHUNK - L + 1) + 3000, P)
at_logical(h2, 20 * 16384 - L, P)             # the handle's last bytes
at_logical(free, 3 * 16384 + 100, P)          # in the free pages PILK reserves
at_logical(free, 8 * 16384 - L, P)
image = raw("ems_image", m, phrase)
cases.pop()  # the image alone is searched in case 1's way already
snapshot("ems_pages", image, {
    "xms": None,
    "ems": {"handles": [{"handle": 0, "pages": []}, {"handle": 1, "pages": h1}, {"handle": 3, "pages": h2}],
            "free_pages": free}}, phrase)

# 6. The same machine as an ELF core, in three segments.
core = os.path.join(work, "edges.elf")
src = bytes(open(os.path.join(work, "low_edges.bin"), "rb").read())
segs = [(0, 0xA0000), (0xA0000, 0x60000), (0x100000, len(src) - 0x100000)]
hdr = bytearray(0x1000)
struct.pack_into("<4sBBBBB7xHHIQQQIHHHHHH", hdr, 0, b"\x7fELF", 2, 1, 1, 0, 0, 4, 62, 1, 0, 64, 0, 0, 64, 56,
                 len(segs), 0, 0, 0)
for i, (a, n) in enumerate(segs):
    struct.pack_into("<IIQQQQQQ", hdr, 64 + 56 * i, 1, 4, 0x1000 + a, 0, a, n, n, 0x1000)
with open(core, "wb") as f:
    f.write(hdr + src)
cases.append((core, phrase))

# 7. Seeded random machines with PILK's own data in conventional memory,
# where the search reads it live: the phrase planted in text right before
# it, across its first and last bytes and right after it, in all three
# regions (XMS blocks, EMS pages), as format 1 and format 2 snapshots.
DATA = 20736                      # the size the program gives its data
for n in range(12):
    r = random.Random(7000 + n)
    region = ("low", "xms", "ems")[n % 3]
    size = 0x110000 + 256 * 1024
    m = base(size)
    seg = r.randrange(0x50, (0xA0000 - DATA) // 16)
    data = seg * 16
    for at in (data - L - r.randrange(0, 8), data - r.randrange(1, L), data + r.randrange(0, 64),
               data + DATA - r.randrange(1, L), data + DATA + r.randrange(0, 32)):
        plant(m, at, P, 30)
    for _ in range(3):
        plant(m, r.randrange(0x600, 0x9F000), P, 30)
    body = {"program_data_segment": seg, "xms": None, "ems": None}
    if region == "xms":
        kb = [r.randrange(1, 40) for _ in range(4)]
        blocks, at = [], 0x110000
        for i, k in enumerate(kb):
            blocks.append({"handle": 0x40 + i, "address": at, "size_kb": k})
            plant(m, at + r.randrange(0, k * 1024 - L), P, 20)
            at += k * 1024
        body["xms"] = {"extended_memory": {"start": 0x110000, "end": size}, "blocks": blocks}
        if n % 2:
            body["format"] = 2
            body["xms"] = {"blocks": blocks, "free": [{"address": at + 4096, "size_kb": 32}]}
            plant(m, at + 4096 + 5000, P, 20)
    elif region == "ems":
        order = list(range(16))
        r.shuffle(order)
        pages = [0x110000 + p * 16384 for p in order]
        for k in range(1, 10, 3):          # across logical page edges
            for i, b in enumerate(P):
                pg, o = divmod(k * 16384 - 5 + i, 16384)
                m[pages[pg] + o] = b
        body["ems"] = {"handles": [{"handle": 0, "pages": []}, {"handle": 1, "pages": pages[:12]}],
                       "free_pages": pages[12:]}
    image = raw("own_data_%d" % n, m, phrase)
    cases.pop()
    path = os.path.join(work, "own_data_%d.json" % n)
    snap = {"format": body.pop("format", 1), "image": os.path.basename(image), "a20_enabled": bool(n % 4 == 1)}
    snap.update(body)
    with open(path, "w") as f:
        json.dump(snap, f)
    cases.append((path, phrase))

with open(os.path.join(work, "cases.txt"), "w", encoding="utf-8") as f:
    for path, words in cases:
        f.write(path + "\t" + words + "\n")
EOF
[ -s "$work/cases.txt" ] || { echo "cannot make the machines"; exit 1; }

# --- Both builds over every case ------------------------------------------------------------
failures=0
runs=0
# run BINARY FOLDER MACHINE KEYS WORDS...: leaves screen.txt, PIL.K and code in FOLDER.
run() {
  local bin=$1 dir=$2 machine=$3 keys=$4
  shift 4
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && "$bin" --keys "$keys" --screen screen.txt --machine "$machine" -- "$@" >/dev/null 2>err.txt
   echo $? >code)
}
same() {
  local a=$1 b=$2 what=$3
  runs=$((runs + 1))
  # A run-time error's reason on standard error came after the reference
  # (the screen, the code and PIL.K are what the scan decides): left out.
  for d in "$a" "$b"; do
    [ -e "$d/err.txt" ] && grep -v -E '^pilk: .* \(Runtime error [0-9]+\)$' "$d/err.txt" >"$d/err-scan.txt"
  done
  for f in code screen.txt PIL.K err-scan.txt; do
    if [ -e "$a/$f" ] || [ -e "$b/$f" ]; then
      if ! cmp -s "$a/$f" "$b/$f"; then
        echo "FAIL: $what: $f differs"
        diff <(head -c 4000 "$a/$f" | od -c | head -20) <(head -c 4000 "$b/$f" | od -c | head -20) | head -10
        failures=$((failures + 1))
        return 1
      fi
    fi
  done
  return 0
}

while IFS=$'\t' read -r machine words; do
  read -r -a phrase <<<"$words"
  name="$(basename "$machine") ($words)"
  refused=""
  for k in $(seq 0 80); do
    # k hits refused, then the script ends at the next (or the run ends).
    run "$ref" "$work/ref" "$machine" "$refused" "${phrase[@]}"
    run "$pilk" "$work/new" "$machine" "$refused" "${phrase[@]}"
    same "$work/ref" "$work/new" "$name, $k refused" || break
    # k hits refused, the next one taken.
    run "$ref" "$work/ref" "$machine" "${refused}y" "${phrase[@]}"
    run "$pilk" "$work/new" "$machine" "${refused}y" "${phrase[@]}"
    same "$work/ref" "$work/new" "$name, $k refused, then y" || break
    [ "$(cat "$work/ref/code")" = 0 ] && grep -q "Text not found" "$work/ref/screen.txt" && break
    refused="${refused}n"
  done
  echo "ok: $name: $k hits compared"
done <"$work/cases.txt"

# --- A save into a full disk ----------------------------------------------------------------
# save_into_full_disk BINARY OUT: a save into a file system of 16 KB (in a
# user and mount namespace of its own), its results copied to OUT.
save_into_full_disk() {  # BINARY OUT MACHINE
  local mnt="$work/mnt"
  mkdir -p "$mnt" "$2"
  unshare -rm bash -c '
    mount -t tmpfs -o size=16k tmpfs "$1" || exit 77
    cd "$1" && printf "an earlier record" >PIL.K
    "$2" --keys y --screen "$4/screen.txt" --machine "$3" -- gooseberry bushes >/dev/null 2>"$4/err.txt"
    echo $? >"$4/code"
    cp PIL.K "$4"/' _ "$mnt" "$1" "$3" "$2"
}
machine=$(head -1 "$work/cases.txt" | cut -f1)
if save_into_full_disk "$ref" "$work/full-ref" "$machine" 2>/dev/null &&
   save_into_full_disk "$pilk" "$work/full-new" "$machine" 2>/dev/null; then
  if same "$work/full-ref" "$work/full-new" "a save into a full disk"; then
    echo "ok: a save into a full disk: exit $(cat "$work/full-ref/code"), PIL.K of $(wc -c <"$work/full-ref/PIL.K") bytes and the screen the same"
  fi
else
  echo "skipped: no user and mount namespace for a full disk"
fi

echo "$runs comparisons, $failures differences"
[ "$failures" = 0 ]
