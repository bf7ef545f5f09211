"""Checks for tests/shell/dosbox_capture_test.sh: a capture taken by PILKCAP
in DOSBox, held against what LOSETEXT did and was told by the drivers, and a
blank floppy image for the full-disk case.

    dosbox_capture_check.py floppy IMAGE          write a blank 1.44 MB FAT12 floppy
    dosbox_capture_check.py floppy-files IMAGE    print the files in its root folder
    dosbox_capture_check.py tail-text             print the words LOSETEXT is given
    dosbox_capture_check.py capture DIR LOST      the capture in DIR against LOST.TXT
    dosbox_capture_check.py conventional DIR LOST DUMP MODE
                                                  the capture's footprint and the
                                                  texts in conventional memory against
                                                  LOSETEXT's DUMP of it; MODE is low
                                                  (PILKCAP), high (LH PILKCAP) or bare
                                                  (PILKCAP without upper memory)
    dosbox_capture_check.py same DIR1 DIR2        two captures of one machine agree
    dosbox_capture_check.py drivers DIR XMS EMS   a capture of a machine with the
                                                  drivers XMS and EMS (true/false)
    dosbox_capture_check.py hits LISTING DIR LOST MODE
                                                  pilk --list-hits of the capture:
                                                  every text that is there, no other
    dosbox_capture_check.py records PILK DIR LOST MODE SKIPPED
                                                  PIL.K of a search of the capture
                                                  after SKIPPED refusals: each text
                                                  in its own region
Prints what it checked; exits 1 with the reason on a failure.
"""
import json
import os
import re
import struct
import sys

PAGE = 16384
# LOSETEXT's texts (losetext.asm), and where it put the XMS and EMS ones.
PHRASE = b"blue heron over the mill pond"
LETTER = (b"Dear Agnes, the garden is white with frost this morning and I saw the blue heron over the mill pond "
          b"again, standing quite still by the reeds. Your father sends his love and asks whether you will come "
          b"home for the harvest supper.\r\n")
REPORT = (b"Report of the water bailiff, third quarter: the sluice gates were greased in August, the eel traps are "
          b"sound, and the blue heron over the mill pond has taken most of the young trout again.\r\n")
NOTE = (b"Note to self: ask the miller about the blue heron over the mill pond, buy lamp oil and string, and post "
        b"the letter to Agnes before Thursday.\r\n")
# The words after LOSETEXT's name: DOS keeps them in its PSP, from offset 81h.
TAIL_WORDS = b"Allotment minutes: the blue heron over the mill pond took the carp again; nets go up on Saturday."
TAIL = b" /D " + TAIL_WORDS + b"\r"
XMS_TEXT = b"Chapter four. When the miller woke he saw the " + PHRASE
EMS_TEXT = b"Notes for the parish newsletter: a reader reports the " + PHRASE
EMS_TEXT_AT = 0x3F00
LOW_TEXTS = {"letter": LETTER, "report": REPORT, "note": NOTE, "tail": TAIL}
# What a capture in DOSBox 0.74 leaves of them, and the bytes DOS and the
# loader write into conventional memory for it (docs/memory-images.md gives
# these figures): the environment and the PSP with their control blocks go
# where the freed memory begins and the loader to the top of conventional
# memory; the program goes into upper memory, or without any below the
# loader, over the note. With LH, DOSBox puts only the environment into
# upper memory (it gives a program that asks for all memory the largest
# block of all), so the PSP goes lower, off the tail. "changed" counts the
# bytes that differ in the environment and the PSP.
MODES = {
    "low": {"found": {"letter", "report", "note"}, "written": 912, "changed": 131},
    "high": {"found": {"letter", "report", "note", "tail"}, "written": 752, "changed": 188},
    "bare": {"found": {"letter", "report"}, "written": 25488, "changed": 131},
}
# PILKCAP.EXE: its MZ header, then the loader DOS loads, then the program.
LOADER_FROM, PROGRAM_FROM = 32, 512
IMAGE_SIZE = 0x6000


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def number(value, where):
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        fail(f"{where}: {value!r} is no number")
    if isinstance(value, str):
        if not value.lower().startswith("0x"):
            fail(f"{where}: {value!r} is no hexadecimal string")
        return int(value, 16)
    return value


def refuse_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        fail(f"a key appears twice in {keys}")
    return dict(pairs)


def load(folder):
    path = os.path.join(folder, "MACHINE.JSN")
    try:
        with open(path, "rb") as f:
            text = f.read()
        snapshot = json.loads(text.decode("ascii"), object_pairs_hook=refuse_duplicates)
    except (OSError, ValueError) as e:
        fail(f"{path}: {e}")
    with open(os.path.join(folder, "MEMORY.BIN"), "rb") as f:
        image = f.read()
    if os.path.exists(os.path.join(folder, "MACHINE.$$$")):
        fail(f"{folder}: the temporary MACHINE.$$$ was left behind")
    expect_keys(snapshot, {"format", "image", "bios_memory_kb", "a20_enabled", "xms", "ems", "capture"}, "the snapshot")
    if snapshot["format"] != 2 or snapshot["image"] != "MEMORY.BIN":
        fail(f"format {snapshot['format']!r}, image {snapshot['image']!r}")
    if snapshot["bios_memory_kb"] != struct.unpack_from("<H", image, 0x413)[0]:
        fail(f"bios_memory_kb {snapshot['bios_memory_kb']} is not the BIOS word in the image")
    if not isinstance(snapshot["a20_enabled"], bool):
        fail("a20_enabled is not true or false")
    return snapshot, image


def expect_keys(obj, keys, where):
    if not isinstance(obj, dict) or set(obj) != set(keys):
        fail(f"{where}: keys {sorted(obj) if isinstance(obj, dict) else obj!r}, expected {sorted(keys)}")


def pages(runs, where):
    out = []
    for i, run in enumerate(runs):
        if isinstance(run, dict):
            expect_keys(run, {"from", "count"}, f"{where}[{i}]")
            first = number(run["from"], where)
            out += [first + k * PAGE for k in range(number(run["count"], where))]
        else:
            out.append(number(run, where))
    return out


def layout(snapshot, image):
    """The XMS blocks and free pieces as (first, end) ranges, the EMS pages of
    every handle, and the end of physical memory in the image; checks that the
    EMS pages follow the physical memory one after another up to the image's
    end and that no two XMS ranges share a byte."""
    xms = snapshot["xms"]
    blocks, free, memory_end = [], [], None
    if xms is not None:
        expect_keys(xms, {"extended_memory", "blocks", "free"}, "xms")
        start = number(xms["extended_memory"]["start"], "extended_memory.start")
        memory_end = number(xms["extended_memory"]["end"], "extended_memory.end")
        if start != 0x110000:
            fail(f"extended memory starts at {start:#x}")
        for b in xms["blocks"]:
            expect_keys(b, {"handle", "address", "size_kb", "lock_count"}, "a block")
            first = number(b["address"], "address")
            blocks.append((number(b["handle"], "handle"), first, first + 1024 * b["size_kb"], b["lock_count"]))
        for p in xms["free"]:
            expect_keys(p, {"address", "size_kb"}, "a free piece")
            first = number(p["address"], "address")
            free.append((first, first + 1024 * p["size_kb"]))
        ranges = sorted([(f, e) for _, f, e, _ in blocks if e > f] + free)
        for (f1, e1), (f2, e2) in zip(ranges, ranges[1:]):
            if f2 < e1:
                fail(f"XMS memory {f1:#x}-{e1:#x} and {f2:#x}-{e2:#x} overlap")
        if ranges and (ranges[0][0] < start or ranges[-1][1] > memory_end):
            fail("XMS memory outside the extended memory")
    handles, free_pages = {}, []
    ems = snapshot["ems"]
    if ems is not None:
        expect_keys(ems, {"header_segment", "handles", "free_pages"}, "ems")
        header = number(ems["header_segment"], "header_segment")
        if struct.unpack_from("<H", image, 0x67 * 4 + 2)[0] != header:
            fail(f"header_segment {header:04X} is not the INT 67h vector's segment")
        if image[header * 16 + 10:header * 16 + 18] != b"EMMXXXX0":
            fail(f"no EMMXXXX0 device header at segment {header:04X}")
        for h in ems["handles"]:
            expect_keys(h, {"handle", "pages"}, "an EMS handle")
            handles[number(h["handle"], "handle")] = pages(h["pages"], "pages")
        free_pages = pages(ems["free_pages"], "free_pages")
    all_pages = [p for h in handles.values() for p in h] + free_pages
    if memory_end is None:
        memory_end = len(image) - PAGE * len(all_pages)
    expected = [memory_end + k * PAGE for k in range(len(all_pages))]
    if all_pages != expected:
        fail(f"the EMS pages {[hex(p) for p in all_pages]} do not follow the memory end {memory_end:#x} in order")
    if len(image) != memory_end + PAGE * len(all_pages):
        fail(f"MEMORY.BIN holds {len(image)} bytes, not {memory_end:#x} + {len(all_pages)} pages")
    return blocks, free, handles, free_pages, memory_end


def read_lost(path):
    """LOST.TXT: what LOSETEXT did, and the drivers' state it left."""
    lost = {"XMS": [], "EMS": [], "LOW": {}, "STATE": []}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[:2] in (["XMS", "free"], ["EMS", "free"], ["EMS", "handles"], ["EMS", "map"]):
                lost["STATE"].append(line.rstrip("\r\n"))
            elif words[0] == "PSP":
                lost["PSP"], lost["ENV"] = int(words[1], 16), int(words[2], 16)
            elif words[0] == "LOW" and words[2] in LOW_TEXTS:
                lost["LOW"][words[2]] = int(words[1], 16)
            elif words[0] == "XMS":
                lost["XMS"].append((int(words[1], 16), int(words[2], 16), int(words[3]), int(words[4])))
            elif words[0] == "EMS":
                lost["EMS"].append((int(words[1], 16), int(words[2])))
            elif words[0] in ("XMSFREE", "EMSFREE"):
                lost[words[0]] = int(words[1])
            else:
                fail(f"{path}: unexpected line {line!r}")
    for key in ("PSP", "XMSFREE", "EMSFREE"):
        if key not in lost:
            fail(f"{path}: no {key} line: LOSETEXT did not finish")
    if set(lost["LOW"]) != set(LOW_TEXTS) or len(lost["STATE"]) != 4:
        fail(f"{path}: not every text or state line: LOSETEXT did not finish")
    return lost


def footprint(snapshot):
    """The capture's footprint as (what, from, end), checked for its form."""
    capture = snapshot["capture"]
    expect_keys(capture, {"program", "footprint"}, "capture")
    if capture["program"] != "PILKCAP 1.2":
        fail(f"capture.program {capture['program']!r}")
    ranges = []
    for e in capture["footprint"]:
        expect_keys(e, {"what", "from", "end"}, "a footprint range")
        ranges.append((e["what"], number(e["from"], "from"), number(e["end"], "end")))
    if [w for w, _, _ in ranges] != ["environment", "PSP", "loader", "program"]:
        fail(f"footprint {ranges}: expected the environment, the PSP, the loader and the program")
    return {w: (f, e) for w, f, e in ranges}


def inside(address, ranges):
    return any(f <= address < e for f, e in ranges)


def check_capture(folder, lost_path):
    snapshot, image = load(folder)
    lost = read_lost(lost_path)
    blocks, free, handles, free_pages, memory_end = layout(snapshot, image)
    if snapshot["a20_enabled"]:
        fail("A20 is off at DOSBox's prompt, the snapshot says on")

    # The XMS blocks are exactly LOSETEXT's, as its driver told it.
    found = [(h, f, (e - f) // 1024, locks) for h, f, e, locks in blocks]
    if found != lost["XMS"]:
        fail(f"XMS blocks {found}, LOSETEXT was given {lost['XMS']}")
    # The free memory is the XMS driver's free memory, counted once: DOSBox's
    # free EMS pages are the same bytes, so none is left to list as EMS.
    free_kb = sum(e - f for f, e in free) // 1024
    if free_kb != lost["XMSFREE"]:
        fail(f"{free_kb} KB free XMS memory in the snapshot, the driver had {lost['XMSFREE']} KB")
    if lost["EMSFREE"] != lost["XMSFREE"] // 16:
        fail(f"{lost['EMSFREE']} free EMS pages beside {lost['XMSFREE']} KB free XMS memory: not one pool")
    if free_pages:
        fail(f"{len(free_pages)} free EMS pages listed besides the free XMS memory: counted twice")
    for handle, count in lost["EMS"]:
        if len(handles.get(handle, [])) != count:
            fail(f"EMS handle {handle:02X}: {len(handles.get(handle, []))} pages, LOSETEXT was given {count}")
    if set(handles) - {h for h, _ in lost["EMS"]} != {0}:
        fail(f"EMS handles {sorted(handles)}: expected LOSETEXT's and the system's handle 0")

    # Each text where the driver put it: the XMS one at its block's address,
    # the EMS one in the copy of its handle's pages, across the first two.
    block = blocks[0][1]
    if not image[block:].startswith(XMS_TEXT):
        fail(f"the XMS text is not at its block's address {block:#x}")
    ems_pages = handles[lost["EMS"][0][0]]
    at = ems_pages[0] + EMS_TEXT_AT
    if not image[at:].startswith(EMS_TEXT) or ems_pages[1] != ems_pages[0] + PAGE:
        fail(f"the EMS text is not at {at:#x} in the copy of its handle")
    # DOSBox's EMS pages come from the XMS pool: the physical bytes of the
    # EMS text lie in extended memory, in neither a block nor a free piece,
    # so that they are searched once, through the handle.
    physical = [i for i in find_all(image[:memory_end], EMS_TEXT)]
    if not physical:
        fail("the EMS text is not in physical memory: its pages are not DOSBox's pool")
    for p in physical:
        for f, e in [(f, e) for _, f, e, _ in blocks] + free:
            if f <= p < e:
                fail(f"the EMS text's physical bytes at {p:#x} lie in XMS memory {f:#x}-{e:#x}")
    print(f"capture {folder}: {len(blocks)} XMS blocks, {free_kb} KB free in {len(free)} pieces, "
          f"EMS handles {sorted(handles)}, memory to {memory_end:#x}, image {len(image)} bytes")


def find_all(data, needle):
    at = data.find(needle)
    while at >= 0:
        yield at
        at = data.find(needle, at + 1)


def check_conventional(folder, lost_path, dump_path, mode):
    """The capture's footprint as DOS and the loader laid it out, the bytes of
    conventional memory that differ from what LOSETEXT left (its dump of it,
    written as it ended), and its texts: each one that lies outside the
    footprint is in the capture whole, where LOSETEXT put it."""
    snapshot, image = load(folder)
    lost = read_lost(lost_path)
    with open(dump_path, "rb") as f:
        dump = f.read()
    expect = MODES[mode]
    top = snapshot["bios_memory_kb"] * 1024
    if len(dump) != top:
        fail(f"{dump_path} holds {len(dump)} bytes, not the {top} of conventional memory")
    own = footprint(snapshot)
    pilkcap = os.path.join(os.path.dirname(os.path.abspath(folder)), "PILKCAP.EXE")

    # The loader at the top of the largest free block, which in DOSBox ends
    # where conventional memory ends (less the control block that links
    # upper memory), its code as the file holds it (its variables and stack
    # behind the code changed as it ran).
    with open(pilkcap, "rb") as f:
        exe = f.read()
    loader_from, loader_end = own["loader"]
    if (loader_end not in (top - 16, top) or loader_end - loader_from != PROGRAM_FROM - LOADER_FROM
            or image[loader_from:loader_from + 128] != exe[LOADER_FROM:LOADER_FROM + 128]):
        fail(f"the loader at {loader_from:#x}-{loader_end:#x} is not PILKCAP's at the top")
    # The program, its code as the file holds it: in an upper memory block
    # of its own behind that block's control block, or without upper memory
    # right below the loader.
    program_from, program_end = own["program"]
    code = exe[PROGRAM_FROM:PROGRAM_FROM + 256]
    if mode == "bare":
        placed = program_end == loader_from and program_end - program_from == IMAGE_SIZE
        at = program_from
    else:
        placed = top <= program_from and program_end - program_from >= 16 + IMAGE_SIZE
        at = program_from + 16
        placed = placed and image[program_from] in b"MZ"
    if not placed or image[at:at + 256] != code:
        fail(f"the program at {program_from:#x}-{program_end:#x} is not PILKCAP's image ({mode})")
    # The PSP: its control block, owned by the PSP behind it, then INT 20h.
    psp_from, psp_end = own["PSP"]
    psp = psp_from // 16 + 1
    if (image[psp_from] not in b"MZ" or struct.unpack_from("<H", image, psp_from + 1)[0] != psp
            or image[psp_from + 16:psp_from + 18] != b"\xCD\x20" or psp_end != psp_from + 16 + 256):
        fail(f"no PSP of its own control block at {psp_from:#x}-{psp_end:#x}")
    # The environment: owned by the PSP, naming the program.
    env_from, env_end = own["environment"]
    if (struct.unpack_from("<H", image, env_from + 1)[0] != psp
            or image[env_from + 16:env_end].find(b"\\PILKCAP.EXE\0") < 0):
        fail(f"no environment of PILKCAP's at {env_from:#x}-{env_end:#x}")
    # Low it lies where the freed memory begins, LOSETEXT's environment;
    # with LH in upper memory, and the PSP where the freed memory begins.
    freed = (lost["ENV"] - 1) * 16
    first = psp_from if mode == "high" else env_from
    if first != freed or (mode == "high") != (env_from >= top):
        fail(f"the capture's memory {own} does not start at the freed memory {freed:#x} ({mode})")

    # What DOS and the loader wrote into conventional memory, and what of it
    # changed: no other byte of the freed memory did.
    # (The bytes the program changed where it lies below its loader are
    # its buffers and stack as it ran: not counted.)
    conventional = [(f, e) for f, e in own.values() if e <= top]
    written = sum(e - f for f, e in conventional)
    changed = [a for a in range(freed, top) if dump[a] != image[a]]
    outside = [a for a in changed if not inside(a, conventional)]
    if outside:
        fail(f"{len(outside)} bytes of conventional memory changed outside the capture's footprint, "
             f"from {outside[0]:#x}")
    # Of the loader's bytes, those of its stack depend on the interrupts that
    # met it as it ran: its count is told, the others' checked.
    changed = [a for a in changed if not program_from <= a < program_end]
    by_loader = sum(1 for a in changed if loader_from <= a < loader_end)
    by_dos = len(changed) - by_loader
    if written != expect["written"] or by_dos != expect["changed"]:
        fail(f"in conventional memory {written} bytes were written for the capture ({by_dos} changed besides "
             f"the loader's {by_loader}), expected {expect['written']} ({expect['changed']}): "
             f"update docs/memory-images.md")

    # The texts: each whole in LOSETEXT's dump; those outside the footprint
    # whole in the capture; the others lie under it, as this mode has them.
    found = set()
    for name, at in lost["LOW"].items():
        text = LOW_TEXTS[name]
        if dump[at:at + len(text)] != text:
            fail(f"LOSETEXT's {name} is not at {at:#x} in its own dump")
        covered = any(inside(a, own.values()) for a in range(at, at + len(text)))
        if not covered:
            if image[at:at + len(text)] != text:
                fail(f"the {name} at {at:#x} lies outside the capture's footprint, yet it is not whole there")
            found.add(name)
    if found != expect["found"]:
        fail(f"texts found whole: {sorted(found)}, expected {sorted(expect['found'])} ({mode})")
    lost_under = ", ".join(sorted(set(LOW_TEXTS) - found))
    print(f"capture {folder} ({mode}): {written} bytes of conventional memory written for it "
          f"({', '.join(f'{w} {e - f}' for w, (f, e) in own.items() if e <= top)}), "
          f"{len(changed)} of them changed ({by_loader} the loader's); the program at {program_from:#x}-{program_end:#x}; "
          f"found whole: {', '.join(sorted(found))}; under the capture: {lost_under or 'none'}")


def low_hits(lost, found):
    """The linear addresses of the phrase in the conventional texts found."""
    return sorted(lost["LOW"][name] + LOW_TEXTS[name].find(PHRASE) for name in found)


def check_hits(listing, folder, lost_path, mode):
    """pilk --list-hits of the capture: in conventional memory the phrase of
    every text found whole and no other copy (none in the footprint), then
    the XMS text and the EMS text."""
    snapshot, _ = load(folder)
    lost = read_lost(lost_path)
    own = footprint(snapshot)
    with open(listing) as f:
        hits = [json.loads(line) for line in f if line.strip()]
    low = [int(h["address"], 16) for h in hits if h["region"] == "low"]
    want = low_hits(lost, MODES[mode]["found"])
    if low != want:
        fail(f"conventional hits at {[hex(a) for a in low]}, expected {[hex(a) for a in want]}")
    if any(inside(a, own.values()) for a in low):
        fail("a hit offered in the capture's footprint")
    others = [(h["region"], h.get("handle")) for h in hits if h["region"] != "low"]
    expected = [("xms", f"{lost['XMS'][0][0]:04X}"), ("ems", f"{lost['EMS'][0][0]:02X}")]
    if others != expected:
        fail(f"hits beyond conventional memory {others}, expected {expected}")
    print(f"hits of {folder}: {len(low)} in conventional memory at {[hex(a) for a in low]}, "
          f"none in the footprint; then XMS and EMS")


def check_same(one, two):
    with open(os.path.join(one, "MACHINE.JSN"), "rb") as a, open(os.path.join(two, "MACHINE.JSN"), "rb") as b:
        if a.read() != b.read():
            fail(f"the snapshots in {one} and {two} differ: the first capture changed the machine")
    snapshot, image_one = load(one)
    _, image_two = load(two)
    _, _, _, _, memory_end = layout(snapshot, image_one)
    # The capture's own memory is conventional memory; everything from the
    # extended memory on must be byte for byte the same.
    if image_one[0x110000:] != image_two[0x110000:]:
        fail(f"the images in {one} and {two} differ beyond 0x110000")
    print(f"captures {one} and {two}: the same snapshot, the same memory from 0x110000 to {len(image_one):#x}")


def check_drivers(folder, xms, ems):
    snapshot, image = load(folder)
    blocks, free, handles, free_pages, memory_end = layout(snapshot, image)
    if (snapshot["xms"] is not None) != (xms == "true"):
        fail(f"xms={xms}, the snapshot has xms {snapshot['xms']!r}")
    if (snapshot["ems"] is not None) != (ems == "true"):
        fail(f"ems={ems}, the snapshot has ems {snapshot['ems']!r}")
    if memory_end != 0x1000000:
        fail(f"a 16 MB machine, memory to {memory_end:#x}")
    if xms == "true" and not free:
        fail("an XMS driver with no free memory listed")
    if ems == "true" and xms == "false" and not free_pages:
        fail("an EMS driver of its own with no free pages listed")
    print(f"capture {folder} (xms={xms}, ems={ems}): {len(free)} free XMS pieces, "
          f"{len(handles)} EMS handles, {len(free_pages)} free EMS pages")


def check_records(pil_k, folder, lost_path, mode, skipped):
    """PIL.K after answering n to the first SKIPPED hits and y to the next
    three: a y ends the search of its region, so one record for the
    conventional text that many texts after the first one found, one for the
    XMS text and one for the EMS text, each under the header of its own
    region, none longer than that region lets it be."""
    lost = read_lost(lost_path)
    with open(pil_k, "rb") as f:
        data = f.read()
    header = re.compile(rb"\x0A\x0D\x0A\x0D   \*\*\* PILK V3\.2 \((.*?) h\)  \*\*\*   \x0A\x0D\x0A\x0D")
    heads = list(header.finditer(data))
    if not heads or heads[0].start() != 0:
        fail(f"{pil_k} does not start with a record's header")
    records = [(m.group(1).decode("ascii"), data[m.end():(heads[i + 1].start() if i + 1 < len(heads) else len(data))])
               for i, m in enumerate(heads)]
    (xms_handle, _, xms_kb, _), (ems_handle, ems_pages) = lost["XMS"][0], lost["EMS"][0]
    # In conventional memory the letter and the report lie among bytes that
    # are no text up to where LOSETEXT's frames end, the note up to the end
    # of its 1 KB block; the tail runs on through the rest of its PSP and
    # may start a little before its words.
    frames = {"letter": 0x500 - 0x140, "report": 0xF000 - 0x6000, "note": 0x400 - 64, "tail": 0x100}
    name = sorted(MODES[mode]["found"], key=lambda n: lost["LOW"][n])[int(skipped)]
    expected = [("RAM address: ", LOW_TEXTS[name], frames[name], 64 if name != "tail" else 256)]
    expected += [
        (f"XMS Handle: {xms_handle:04X} h,  Address: ", XMS_TEXT, xms_kb * 1024, 64),
        (f"EMS Handle: {ems_handle:02X} h,  Page: ", EMS_TEXT, ems_pages * PAGE - EMS_TEXT_AT, 64),
    ]
    if len(records) != len(expected):
        fail(f"{len(records)} records in PIL.K, expected {len(expected)}: {[h for h, _ in records]}")
    for (where, body), (want, text, longest, lead) in zip(records, expected):
        if not where.startswith(want):
            fail(f"a record from \"{where}\", expected one from \"{want}...\"")
        at = body.find(text)
        if at < 0 or at > lead:
            fail(f"the record from \"{where}\" does not start with its text: {body[:80]!r}")
        if len(body) - at > longest:
            fail(f"the record from \"{where}\" holds {len(body) - at} bytes from its text on, more than its region's {longest}")
        print(f"record from {where}: {len(body)} bytes (the region allows {longest} from the text on)")
    print(f"PIL.K after {skipped} refusals: the {name}, the XMS text and the EMS text")
    # The XMS and EMS texts run on through zeros to the end of their block
    # and handle: the records end exactly there.
    if len(records[-2][1]) != xms_kb * 1024:
        fail(f"the XMS record holds {len(records[-2][1])} bytes, not its whole {xms_kb} KB block")


def floppy(path):
    sectors = 2880
    image = bytearray(512 * sectors)
    boot = struct.pack("<3s8sHBHBHHBHHHIIBBBI11s8s", b"\xEB\x3C\x90", b"PILKTEST", 512, 1, 1, 2, 224, sectors,
                       0xF0, 9, 18, 2, 0, 0, 0, 0, 0x29, 0x50494C4B, b"NO NAME    ", b"FAT12   ")
    image[:len(boot)] = boot
    image[510:512] = b"\x55\xAA"
    for fat in range(2):
        image[512 * (1 + 9 * fat):512 * (1 + 9 * fat) + 3] = b"\xF0\xFF\xFF"
    with open(path, "wb") as f:
        f.write(image)


def floppy_files(path):
    with open(path, "rb") as f:
        image = f.read()
    root = image[19 * 512:33 * 512]
    for at in range(0, len(root), 32):
        entry = root[at:at + 32]
        if entry[0] == 0:
            break
        if entry[0] != 0xE5 and not entry[11] & 0x08:
            print(entry[:8].decode("ascii").rstrip() + "." + entry[8:11].decode("ascii").rstrip())


def main(argv):
    commands = {"floppy": (floppy, 1), "floppy-files": (floppy_files, 1),
                "tail-text": (lambda: print(TAIL_WORDS.decode("ascii")), 0), "capture": (check_capture, 2),
                "conventional": (check_conventional, 4), "same": (check_same, 2), "drivers": (check_drivers, 3),
                "hits": (check_hits, 4), "records": (check_records, 5)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        fail(__doc__)
    commands[argv[1]][0](*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
