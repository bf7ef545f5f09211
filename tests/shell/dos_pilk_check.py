#!/usr/bin/env python3
"""Checks for dos_pilk_test.sh, over the captures PILKCAP made in DOSBox.

  screen CAPTURE LINUX_SCREEN   PILK.EXE's last screen, read from the video
                                memory of CAPTURE (a folder with MEMORY.BIN),
                                against the Linux build's --screen file: the
                                same cells and attributes and the same cursor,
                                allowing for rows that DOS scrolled up since.
  written BEFORE AFTER EXE      what the run between two captures wrote in
                                conventional memory, and where PILK.EXE's
                                loader and program lay; one line.
"""
import sys

ROWS, COLUMNS = 25, 80
VIDEO = 0xB8000
LOW_GLYPHS = [0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
              0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
              0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def glyph(byte):
    if byte < 0x20:
        return chr(LOW_GLYPHS[byte])
    if byte == 0x7F:
        return "\u2302"
    return bytes([byte]).decode("cp437")


def memory(folder, size):
    with open(folder + "/MEMORY.BIN", "rb") as f:
        data = f.read(size)
    if len(data) < size:
        fail(f"{folder}/MEMORY.BIN holds {len(data)} bytes, fewer than {size}")
    return data


def dos_screen(folder):
    m = memory(folder, 0x110000)
    rows = []
    for r in range(ROWS):
        cells = [(m[VIDEO + 2 * (r * COLUMNS + c)], m[VIDEO + 2 * (r * COLUMNS + c) + 1]) for c in range(COLUMNS)]
        rows.append(("".join(glyph(ch) for ch, _ in cells), "".join(f"{a:02X}" for _, a in cells)))
    # The BIOS data area: page 0's cursor (column, row) at 0040:0050, its
    # shape at 0040:0060 (end line, start line).
    column, row = m[0x450], m[0x451]
    shown = (m[0x461] & 0x20) == 0
    return rows, (column + 1, row + 1, shown)


def linux_screen(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    glyphs, cursor, attributes = lines[:ROWS], lines[ROWS], lines[ROWS + 1:2 * ROWS + 1]
    words = cursor.split()
    if len(glyphs) != ROWS or len(attributes) != ROWS or words[0] != "cursor":
        fail(f"{path}: not a --screen file")
    return list(zip(glyphs, attributes)), (int(words[1]), int(words[2]), words[3] == "shown")


def check_screen(folder, path):
    dos, dos_cursor = dos_screen(folder)
    linux, linux_cursor = linux_screen(path)
    # DOS may have written lines below PILK's last screen and scrolled it
    # up by some rows since: the rows it kept must match, and the cursor
    # must have moved up with them or be on the lines written after.
    for scrolled in range(ROWS):
        if all(dos[r] == linux[r + scrolled] for r in range(ROWS - scrolled)):
            break
    else:
        scrolled = None
    if scrolled is None or scrolled > 2:
        for r in range(ROWS):
            if dos[r] != linux[r]:
                fail(f"row {r + 1} differs:\n  DOS   {dos[r][0]}\n        {dos[r][1]}\n"
                     f"  Linux {linux[r][0]}\n        {linux[r][1]}")
        fail("the screens differ")
    column, row, shown = linux_cursor
    if scrolled == 0 and dos_cursor != linux_cursor:
        fail(f"cursor: DOS {dos_cursor}, Linux {linux_cursor}")
    if shown != dos_cursor[2]:
        fail(f"the cursor is {'shown' if dos_cursor[2] else 'hidden'} on DOS, {'shown' if shown else 'hidden'} on Linux")
    print(f"the same screen, {scrolled} row(s) scrolled since")


def find(memory_bytes, stretch):
    """Where stretch lay in memory, from the first 256 of its bytes (of many
    values, not a run of zeros) that are still there: its start may lie
    under the capture program's memory since, and its variables changed.
    -1 when none is."""
    for offset in range(0, max(len(stretch) - 255, 1), 256):
        piece = stretch[offset:offset + 256]
        if len(set(piece)) < 32:
            continue
        found = memory_bytes.find(piece)
        if found >= offset:
            return found - offset
    return -1


def check_written(before_folder, after_folder, exe_path):
    before = memory(before_folder, 0xA0000)
    after = memory(after_folder, 0xA0000)
    with open(exe_path, "rb") as f:
        exe = f.read()
    header = int.from_bytes(exe[8:10], "little") * 16
    last, pages = int.from_bytes(exe[2:4], "little"), int.from_bytes(exe[4:6], "little")
    load_end = (pages - 1) * 512 + (last or 512)
    loader, program = find(after, exe[header:load_end]), find(after, exe[load_end:])
    place = lambda at: f"{at:05X}" if at >= 0 else "above conventional memory"
    changed = sum(1 for a, b in zip(before, after) if a != b)
    lowest = program if program >= 0 else loader if loader >= 0 else len(after)
    below = sum(1 for i in range(lowest) if before[i] != after[i])
    print(f"loader {place(loader)}, program {place(program)}; {changed} bytes of conventional memory changed, "
          f"{below} below the program and the loader")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "screen":
        check_screen(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "written":
        check_written(sys.argv[2], sys.argv[3], sys.argv[4])

    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
