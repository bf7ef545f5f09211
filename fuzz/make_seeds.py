#!/usr/bin/env python3
# Writes the fuzz targets' corpus seeds into fuzz/corpus/: small, valid (and
# a few just invalid) inputs of every kind that each target starts from.
# The seeds are committed; run this again only to change them.
import json
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, data):
    path = os.path.join(HERE, "corpus", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def low_memory(size, bios_kb=640):
    image = bytearray(size)
    if size > 0x414:
        struct.pack_into("<H", image, 0x413, bios_kb)
    return image


# --- Raw images: the image's bytes; the last two a count of KB of zeros after them.
def raw(size, bios_kb, extra_kb):
    image = low_memory(size, bios_kb)
    struct.pack_into("<H", image, size - 2, extra_kb)
    return bytes(image)


put("raw_image/conventional", raw(0x600, 640, 0))
put("raw_image/extended_memory", raw(0x600, 640, 1088 + 64))  # reaches 64 KB past 0x110000
put("raw_image/odd_kb", raw(0x601, 512, 1089))
put("raw_image/no_bios_word", bytes(0x100))
put("raw_image/bios_word_zero", raw(0x600, 0, 0))


# --- ELF cores: a header, a PT_NOTE, the program headers, the segments' bytes.
def core(elf64, segments, xnum=False):
    """segments: (type, paddr, data, memsize)."""
    segments = [(4, 0, b"\xab" * 20, 20)] + segments
    ehsize, phsize, shsize = (64, 56, 64) if elf64 else (52, 32, 40)
    phoff = ehsize
    shoff = phoff + phsize * len(segments)
    data_at = shoff + (shsize if xnum else 0)
    out = bytearray(data_at)
    out[0:4] = b"\x7fELF"
    out[4] = 2 if elf64 else 1
    out[5] = 1
    out[6] = 1
    struct.pack_into("<HHI", out, 16, 4, 3, 1)  # ET_CORE, EM_386, version
    count = 0xFFFF if xnum else len(segments)
    if elf64:
        struct.pack_into("<QQ", out, 32, phoff, shoff if xnum else 0)
        struct.pack_into("<HHHHH", out, 52, ehsize, phsize, count, shsize, 1 if xnum else 0)
    else:
        struct.pack_into("<II", out, 28, phoff, shoff if xnum else 0)
        struct.pack_into("<HHHHH", out, 40, ehsize, phsize, count, shsize, 1 if xnum else 0)
    if xnum:
        struct.pack_into("<I", out, shoff + (44 if elf64 else 28), len(segments))
    for i, (kind, paddr, data, memsize) in enumerate(segments):
        ph = phoff + i * phsize
        offset = len(out) if data else 0
        if elf64:
            struct.pack_into("<IIQQQQQQ", out, ph, kind, 0, offset, paddr, paddr, len(data), memsize, 0)
        else:
            struct.pack_into("<IIIIIIII", out, ph, kind, offset, paddr, paddr, len(data), memsize, 0, 0)
        out += data
    return bytes(out)


low = bytes(low_memory(0x500))
put("elf_core/elf64", core(True, [(1, 0, low, 0xA0000), (1, 0xC0000, b"", 0x8000), (1, 0x100000, b"\x5a" * 16, 0x20000)]))
put("elf_core/elf32", core(False, [(1, 0, low, 0xA0000), (1, 0x100000, b"\x33" * 8, 0x110000)]))
put("elf_core/xnum", core(True, [(1, 0, low, 0xA0000)], xnum=True))
put("elf_core/gap_at_high_memory", core(True, [(1, 0, low, 0x9F000), (1, 0x110000, b"\x01\x02", 0x10000)]))

# --- Snapshots: name the fixture's memory.bin (2 MB raw) or core.elf.
def snapshot(name, doc):
    put("snapshot/" + name, json.dumps(doc, indent=1) + "\n")


snapshot("minimal", {"format": 1, "image": "memory.bin", "a20_enabled": False, "xms": None, "ems": None})
snapshot("core", {"format": 1, "image": "core.elf", "a20_enabled": True, "xms": {}, "ems": None})
snapshot("whole", {
    "format": 1, "name": "a PC", "image": "memory.bin", "a20_enabled": False, "bios_memory_kb": 639,
    "program_data_segment": "0x1000",
    "xms": {"extended_memory": {"start": "0x110000", "end": "0x190000"},
            "blocks": [{"handle": "0x2A00", "address": "0x110000", "size_kb": 64, "lock_count": 1, "note": "a cache"},
                       {"handle": 10794, "address": "0x130000", "size_kb": 0},
                       {"handle": "0x2A08", "address": "0x140000", "size_kb": 128}]},
    "ems": {"header_segment": "0xD000",
            "handles": [{"handle": 0, "pages": []},
                        {"handle": 1, "pages": ["0x190000", {"from": "0x194000", "count": 3}], "note": "a program"}],
            "free_pages": [{"from": "0x1A0000", "count": 4}, 1769472]}})
snapshot("ems_in_upper_memory", {
    "format": 1, "image": "memory.bin", "a20_enabled": False, "xms": None,
    "ems": {"handles": [{"handle": 3, "pages": ["0xD0000", "0xD4000"]}], "free_pages": ["0xE0000"]}})
snapshot("refused_overlap", {
    "format": 1, "image": "memory.bin", "a20_enabled": False,
    "xms": {"blocks": [{"handle": 1, "address": "0x110000", "size_kb": 64}]},
    "ems": {"free_pages": ["0x110000"]}})
snapshot("shared_pool", {
    "format": 2, "image": "memory.bin", "a20_enabled": False,
    "xms": {"blocks": [{"handle": 5, "address": "0x110000", "size_kb": 64}],
            "free": [{"address": "0x130000", "size_kb": 128}, {"address": "0x160000", "size_kb": 1}]},
    "ems": {"handles": [{"handle": 1, "pages": ["0x120000"]}], "free_pages": [{"from": "0x170000", "count": 2}]}})
snapshot("capture", {
    "format": 2, "image": "memory.bin", "a20_enabled": False, "xms": None, "ems": None,
    "capture": {"program": "PILKCAP 1.1", "footprint": [
        {"what": "environment", "from": "0x1870", "end": "0x1910"}, {"what": "PSP", "from": "0x1910", "end": "0x1A20"},
        {"what": "program", "from": "0x99FF0", "end": "0x9FFF0"}]}})

# Format 2 with a free list of many pieces, listed out of order: 1 KB pieces
# every other KB, some of the gaps listed too (joining their neighbours), a
# block and EMS pages beyond them; and a run of touching pieces that joins
# into one. Written without blanks, to be many pieces in few bytes.
def compact_snapshot(name, doc):
    put("snapshot/" + name, json.dumps(doc, separators=(",", ":")) + "\n")


order = random.Random(2)
pieces = [{"address": 0x110000 + k * 2048, "size_kb": 1} for k in range(256)]
pieces += [{"address": 0x110000 + k * 2048 + 1024, "size_kb": 1} for k in range(0, 256, 16)]
order.shuffle(pieces)
compact_snapshot("many_pieces", {
    "format": 2, "image": "memory.bin", "a20_enabled": False,
    "xms": {"blocks": [{"handle": 7, "address": 0x1A0000, "size_kb": 64}], "free": pieces},
    "ems": {"handles": [{"handle": 1, "pages": [{"from": 0x1C0000, "count": 4}]}]}})
touching = [{"address": 0x110000 + k * 1024, "size_kb": 1} for k in range(1024)]
order.shuffle(touching)
compact_snapshot("touching_pieces", {
    "format": 2, "image": "memory.bin", "a20_enabled": False, "xms": {"free": touching}, "ems": None})

# --- Key scripts.
put("key_script/answers", "nnny")
put("key_script/named", "{Enter}{Esc}{Backspace}{Tab}{CtrlZ}{Up}{Down}{Left}{Right}{Home}{End}{PgUp}{PgDn}{Ins}{Del}")
put("key_script/function_keys", "{F1}{f9}{F10}{F12}{Break}")
put("key_script/ahead", "{Ahead}y{{{ahead}{Enter}")
put("key_script/text", "gooseberry bushes\r\nüäö\x03\n")
put("key_script/unknown", "{F13}")

# --- Host command lines: arguments split at zero bytes.
def argv(*args):
    return "\0".join(args)


put("command_line/run", argv("--machine", "m.img", "--keys", "nny", "--screen", "s.txt", "gooseberry", "bushes"))
put("command_line/joined", argv("--machine=m.img", "--keys=a=b", "--", "--x", "ü"))
put("command_line/describe", argv("--describe", "--export-machine", "dir"))
put("command_line/help", argv("--help"))
put("command_line/version", argv("--version", "-h"))
put("command_line/unknown", argv("-5", "apples"))
put("command_line/missing_value", argv("--keys"))
put("command_line/list_hits", argv("--machine", "m.img", "--list-hits", "--format", "json", "roses"))
put("command_line/records", argv("--records", "PIL.K", "--record-text", "2", "--output", "text.txt"))


# --- Whole runs: raw images of conventional memory with the phrase in them;
# the last byte chooses the answers (odd: n's only; even: n's, then y).
def search_image(size, texts, last):
    # Bytes that score as no text around the texts, as in a real machine's
    # memory: a fixed pseudo-random sequence.
    image = bytearray(size)
    state = 12345
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        image[i] = (state >> 16) & 0xFF
    struct.pack_into("<H", image, 0x413, 640)
    for at, text in texts:
        image[at:at + len(text)] = text
    image[-1] = last
    return bytes(image)


LETTER = (b"Dear Aunt Maud,\r\n\r\nThe garden is looking well this year, and the gooseberry bushes "
          b"are heavy with fruit. We shall make jam on Saturday.\r\n\r\nYour loving nephew\r\n")
HISTORY = b"\x00\x00\x11copy a:*.* c:\x00\x12find \"gooseberry bushes\"\x00\x00"
put("search/two_hits_no", search_image(0xA000, [(0x900, HISTORY), (0x6000, LETTER)], 1))
put("search/two_hits_second_yes", search_image(0xA000, [(0x900, HISTORY), (0x6000, LETTER)], 2))
put("search/at_a_chunk_edge_yes", search_image(0x9000, [(16380 * 2 - 60, LETTER)], 0))
put("search/at_the_end_yes", search_image(0x2000, [(0x2000 - 40, b"the gooseberry bushes and")], 0))
put("search/not_found", search_image(0x1000, [(0x800, b"gooseberry bush")], 1))


# --- Recovery files: records of each region, and files cut short or from elsewhere.
def header(fields):
    return b"\x0a\x0d\x0a\x0d   *** PILK V3.2 (" + fields + b" h)  ***   \x0a\x0d\x0a\x0d"


RAM = header(b"RAM address: 53C6:E3AB")
XMS = header(b"XMS Handle: 2A50 h,  Address: 020940B")
EMS = header(b"EMS Handle: 04 h,  Page: 001 h,  Offset: 3DB3")
put("records/three_regions", RAM + LETTER + bytes(40) + XMS + b"To: Tom\r\n\r\nThe walk\r\n" + bytes(3)
    + EMS + b"T\x00H\x00I\x00N\x00G\x00S\x00\r\n- the gutters\r\n")
put("records/cut_short", RAM + b"Dear Ann,\r\n" + XMS[:40])
put("records/stray_front", b"some notes of another program\n" + EMS + b"notes")
put("records/zero_runs", RAM + bytes(20) + b"a\r" + bytes(16) + b"\nb" + bytes(15) + b"c\r\r\n" + bytes(300))
put("records/not_a_header", RAM + b"x" + header(b"RAM address: 12a4:0000") + b"y" + RAM[:22] + b"z")
put("records/fill_and_glyphs", RAM + b"\xcc" * 20 + b"\x12\xf6Gr\x81\xe1e aus K\x94ln\r\n" + b"\xcd" * 15
    + b"\xc9\xcd\xbb\r\n\x0b" + b"\xcc" * 3000 + b"\xce\xb0" * 40 + b"ab\x00cd" + b"\x00" * 5 + b"Love, Tom\r\n"
    + b"\xcc" * 7 + b"\xff" * 30 + b"   \t   x" + XMS + b"\xfa\xfa\x10Helen" + b" " * 20 + b"\xce" * 16)
put("records/terminal_sequences", RAM + b"Title\x1b]0;pwned\x07 clip\x1b]52;c;cHduZWQ=\x07\tcaf\xc3\xa9 \xc2\x9b2J \xe2\x82")
