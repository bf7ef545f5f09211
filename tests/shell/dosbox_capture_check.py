"""Checks for tests/shell/dosbox_capture_test.sh: a capture taken by PILKCAP
in DOSBox, held against what LOSETEXT was told by the drivers, and a blank
floppy image for the full-disk case.

    dosbox_capture_check.py floppy IMAGE          write a blank 1.44 MB FAT12 floppy
    dosbox_capture_check.py floppy-files IMAGE    print the files in its root folder
    dosbox_capture_check.py capture DIR LOST      the capture in DIR against LOST.TXT
    dosbox_capture_check.py same DIR1 DIR2        two captures of one machine agree
    dosbox_capture_check.py drivers DIR XMS EMS   a capture of a machine with the
                                                  drivers XMS and EMS (true/false)
    dosbox_capture_check.py records PILK LOST     PIL.K of a search of the capture:
                                                  each text in its own region
Prints what it checked; exits 1 with the reason on a failure.
"""
import json
import os
import re
import struct
import sys

PAGE = 16384
# The starts of LOSETEXT's texts, and where it put each (losetext.asm).
PHRASE = b"blue heron over the mill pond"
CONV_TEXT = b"Dear Agnes, the garden is white with frost this morning and I saw the " + PHRASE
XMS_TEXT = b"Chapter four. When the miller woke he saw the " + PHRASE
EMS_TEXT = b"Notes for the parish newsletter: a reader reports the " + PHRASE
CONV_TEXT_AT = 64
EMS_TEXT_AT = 0x3F00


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
    expect_keys(snapshot, {"format", "image", "bios_memory_kb", "a20_enabled", "xms", "ems"}, "the snapshot")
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
    lost = {"XMS": [], "EMS": []}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "CONV":
                lost["CONV"] = int(words[1], 16)
            elif words[0] == "XMS":
                lost["XMS"].append((int(words[1], 16), int(words[2], 16), int(words[3]), int(words[4])))
            elif words[0] == "EMS":
                lost["EMS"].append((int(words[1], 16), int(words[2])))
            elif words[0] in ("XMSFREE", "EMSFREE"):
                lost[words[0]] = int(words[1])
            else:
                fail(f"{path}: unexpected line {line!r}")
    for key in ("CONV", "XMSFREE", "EMSFREE"):
        if key not in lost:
            fail(f"{path}: no {key} line: LOSETEXT did not finish")
    return lost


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

    # Each text where the driver put it: the conventional one in its freed
    # block, the XMS one at its block's address, the EMS one in the copy of
    # its handle's pages, across the first two.
    conv = lost["CONV"] * 16 + CONV_TEXT_AT
    if not image[conv:].startswith(CONV_TEXT) or image[conv - 64:conv] != b"\xFF" * 64:
        fail(f"the conventional text is not at {conv:#x}")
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


def check_records(pil_k, lost_path):
    """PIL.K after answering y to every hit: one record for each of LOSETEXT's
    texts, under the header of its own region, none longer than that region
    lets it be."""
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
    expected = [
        ("RAM address: ", CONV_TEXT, 1024 - CONV_TEXT_AT),
        (f"XMS Handle: {xms_handle:04X} h,  Address: ", XMS_TEXT, xms_kb * 1024),
        (f"EMS Handle: {ems_handle:02X} h,  Page: ", EMS_TEXT, ems_pages * PAGE - EMS_TEXT_AT),
    ]
    if len(records) != len(expected):
        fail(f"{len(records)} records in PIL.K, expected {len(expected)}: {[h for h, _ in records]}")
    for (where, body), (want, text, longest) in zip(records, expected):
        if not where.startswith(want):
            fail(f"a record from \"{where}\", expected one from \"{want}...\"")
        at = body.find(text)
        if at < 0 or at > 64:
            fail(f"the record from \"{where}\" does not start with its text: {body[:80]!r}")
        if len(body) - at > longest:
            fail(f"the record from \"{where}\" holds {len(body) - at} bytes from its text on, more than its region's {longest}")
        print(f"record from {where}: {len(body)} bytes (the region allows {longest} from the text on)")
    # The XMS and EMS texts run on through zeros to the end of their block
    # and handle: the records end exactly there.
    if len(records[1][1]) != xms_kb * 1024:
        fail(f"the XMS record holds {len(records[1][1])} bytes, not its whole {xms_kb} KB block")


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
    commands = {"floppy": (floppy, 1), "floppy-files": (floppy_files, 1), "capture": (check_capture, 2),
                "same": (check_same, 2), "drivers": (check_drivers, 3), "records": (check_records, 2)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        fail(__doc__)
    commands[argv[1]][0](*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
