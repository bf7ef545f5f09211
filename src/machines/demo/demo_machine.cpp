// The built-in demo machine: a DOS PC with 640 KB of conventional memory, an
// XMS driver with 2 MB of extended memory and an EMS driver with 24 pages,
// built byte by byte in code, the same on every run. A user lost a letter
// in an editor that has since ended; its freed buffer still holds it, and
// other programs have left other texts behind in every kind of memory.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "machines/demo/demo_machine.h"
#include "machines/flat_memory.h"
#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/machine.h"
#include "platform/xms_driver.h"

namespace pilk {
namespace {

using namespace pilk::demo;

constexpr std::size_t EmsPageCount = 24;
constexpr std::size_t MemorySize = EmsPagesLinear + EmsPageCount * EmsPageSize;

// The parts of the demo machine's memory, for --describe.
std::vector<MemorySegment> DemoSegments() {
  return {
      {0x000000, 0xA0000, "conventional memory"},
      {0x0A0000, 0x60000, "video memory and ROMs"},
      {0x100000, 0x10000, "high memory area"},
      {ExtendedStart, ExtendedEnd - ExtendedStart, "extended memory"},
      {EmsPagesLinear, EmsPageCount * EmsPageSize, "expanded memory pages"},
  };
}

// Bytes that score 5 or 1 as text: they end a text on either side.
constexpr std::uint8_t LowBytes[] = {0x04, 0x05, 0x06, 0x08, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x17,
                                     0x18, 0x1E, 0x1F, 0x80, 0x81, 0x82, 0x83, 0x88, 0x8A, 0x8B, 0x8E, 0x91, 0x9B,
                                     0x9F, 0xA2, 0xA6, 0xA7, 0xAE, 0xDB, 0xDD, 0xF0, 0xF3, 0xF6, 0xFA};

class Builder {
 public:
  Builder() : m_(MemorySize, 0x00) {}

  std::vector<std::uint8_t> Take() { return std::move(m_); }

  void Byte(std::uint32_t at, std::uint8_t b) { m_.at(at) = b; }
  void Word(std::uint32_t at, std::uint16_t w) {
    Byte(at, static_cast<std::uint8_t>(w & 0xFF));
    Byte(at + 1, static_cast<std::uint8_t>(w >> 8));
  }
  void Dword(std::uint32_t at, std::uint32_t d) {
    Word(at, static_cast<std::uint16_t>(d & 0xFFFF));
    Word(at + 2, static_cast<std::uint16_t>(d >> 16));
  }
  void Far(std::uint32_t at, std::uint16_t segment, std::uint16_t offset) {
    Word(at, offset);
    Word(at + 2, segment);
  }
  void Put(std::uint32_t at, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      Byte(static_cast<std::uint32_t>(at + i), static_cast<std::uint8_t>(s[i]));
  }
  // A zero-terminated string; returns the address after the zero.
  std::uint32_t PutZ(std::uint32_t at, std::string_view s) {
    Put(at, s);
    Byte(static_cast<std::uint32_t>(at + s.size()), 0);
    return static_cast<std::uint32_t>(at + s.size() + 1);
  }
  void Fill(std::uint32_t at, std::uint32_t count, std::uint8_t b) {
    for (std::uint32_t i = 0; i < count; ++i) Byte(at + i, b);
  }
  // Machine code, tables and packed data: bytes of every value.
  void Code(std::uint32_t at, std::uint32_t count, std::uint32_t seed) {
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      s = s * 1103515245u + 12345u;
      Byte(at + i, static_cast<std::uint8_t>(s >> 16));
    }
  }
  // Binary bytes that never look like text.
  void Low(std::uint32_t at, std::uint32_t count, std::uint32_t seed) {
    std::uint32_t s = seed * 2246822519u + 7;
    for (std::uint32_t i = 0; i < count; ++i) {
      s = s * 1103515245u + 12345u;
      Byte(at + i, LowBytes[(s >> 16) % sizeof LowBytes]);
    }
  }
  // A text with binary bytes on both sides, as a program's buffer holds it.
  void Text(std::uint32_t at, std::string_view text, std::uint32_t seed) {
    Low(at - 16, 16, seed);
    Put(at, text);
    Low(static_cast<std::uint32_t>(at + text.size()), 16, seed + 1);
  }
  // A memory control block: 'M' or 'Z', owner, size in paragraphs, name.
  void Mcb(std::uint16_t segment, char type, std::uint16_t owner, std::uint16_t paragraphs, std::string_view name) {
    const std::uint32_t at = std::uint32_t{segment} << 4;
    Byte(at, static_cast<std::uint8_t>(type));
    Word(at + 1, owner);
    Word(at + 3, paragraphs);
    Fill(at + 5, 3, 0);
    Fill(at + 8, 8, 0);
    Put(at + 8, name.substr(0, 8));
  }
  // A program segment prefix.
  void Psp(std::uint16_t segment, std::uint16_t top, std::uint16_t parent, std::uint16_t environment) {
    const std::uint32_t at = std::uint32_t{segment} << 4;
    Fill(at, 0x100, 0);
    Word(at, 0x20CD);  // INT 20h
    Word(at + 2, top);
    Far(at + 0x0A, 0x0F02, 0x0125);  // terminate address: the command interpreter
    Word(at + 0x16, parent);
    const std::uint8_t files[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (std::uint32_t i = 0; i < 20; ++i) Byte(at + 0x18 + i, files[i]);
    Word(at + 0x2C, environment);
    Word(at + 0x32, 20);
    Far(at + 0x34, segment, 0x18);
    Byte(at + 0x50, 0xCD);
    Byte(at + 0x51, 0x21);
    Byte(at + 0x52, 0xCB);
    Byte(at + 0x80, 0);  // empty command tail
    Byte(at + 0x81, 0x0D);
  }
  // A device driver header.
  void Device(std::uint32_t at, std::uint16_t nextSegment, std::uint16_t nextOffset, std::uint16_t attributes,
              std::string_view name) {
    Far(at, nextSegment, nextOffset);
    Word(at + 4, attributes);
    Word(at + 6, 0x0012);
    Word(at + 8, 0x001D);
    Fill(at + 10, 8, ' ');
    Put(at + 10, name);
  }

 private:
  std::vector<std::uint8_t> m_;
};

// --- Conventional memory ------------------------------------------------

void InterruptTable(Builder& b) {
  for (std::uint32_t v = 0; v < 256; ++v) {
    if ((v >= 0x60 && v <= 0x66) || v >= 0x78) {
      b.Far(v * 4, 0, 0);  // unused
    } else {
      b.Far(v * 4, 0xF000, 0xFF53);  // the ROM's bare return
    }
  }
  b.Far(0x08 * 4, 0xF000, 0xFEA5);
  b.Far(0x09 * 4, 0x1145, 0x0212);  // the pointer driver hooks the keyboard
  b.Far(0x10 * 4, 0xC000, 0x0130);
  b.Far(0x13 * 4, 0xF000, 0xEC59);
  b.Far(0x16 * 4, 0x0FC4, 0x0384);  // the command history reads the keyboard
  b.Far(0x1A * 4, 0xF000, 0xFE6E);
  for (std::uint32_t v = 0x20; v <= 0x2A; ++v) b.Far(v * 4, 0x0118, static_cast<std::uint16_t>(0x1400 + v * 0x18));
  b.Far(0x2F * 4, XmsDriverEntryPoint.Segment, 0x0180);
  b.Far(0x33 * 4, 0x1145, 0x0420);
  b.Far(0x67 * 4, EmsHeaderSegment, EmsInterruptOffset);
}

void BiosDataArea(Builder& b) {
  b.Word(0x400, 0x03F8);  // COM1, COM2
  b.Word(0x402, 0x02F8);
  b.Word(0x408, 0x0378);  // LPT1
  b.Word(0x410, 0x4427);  // equipment
  b.Word(0x413, 640);     // conventional memory in KB
  b.Byte(0x417, 0x20);    // num lock
  b.Word(0x41A, 0x0030);  // keyboard buffer: empty, the last keys still in it
  b.Word(0x41C, 0x0030);
  const char keys[] = " bushes\r";
  const std::uint8_t scans[] = {0x39, 0x30, 0x16, 0x1F, 0x23, 0x12, 0x1F, 0x1C};
  for (std::uint32_t i = 0; i < 8; ++i) {
    b.Byte(0x420 + 2 * i, static_cast<std::uint8_t>(keys[i]));
    b.Byte(0x421 + 2 * i, scans[i]);
  }
  b.Byte(0x449, 0x03);  // video mode 3, 80 columns
  b.Word(0x44A, 80);
  b.Word(0x44C, 0x1000);
  b.Word(0x450, 0x1800);  // cursor at column 0, row 24
  b.Word(0x460, 0x0607);
  b.Word(0x463, 0x03D4);
  b.Byte(0x465, 0x29);
  b.Dword(0x46C, 0x000C3F21);  // ticks since midnight
  b.Byte(0x475, 1);            // one hard disk
  b.Byte(0x484, 24);
  b.Word(0x485, 16);
  b.Byte(0x487, 0x60);
  b.Byte(0x488, 0x09);
  b.Byte(0x489, 0x11);
}

void DosKernel(Builder& b) {
  // The BIOS part of the system: device drivers for the console, ports and disks.
  b.Code(0x0700, 0x1180 - 0x0700, 1);
  const std::string_view devices[] = {"CON", "AUX", "PRN", "CLOCK$", "COM1", "LPT1", "LPT2", "COM2"};
  for (std::uint32_t i = 0; i < 8; ++i) {
    b.Device(0x0700 + i * 0x40, 0x0070, static_cast<std::uint16_t>((i + 1) * 0x40), i == 3 ? 0x8008 : 0x8013,
             devices[i]);
  }
  // The kernel: its data first, then its code.
  b.Fill(0x1180, 0x2000 - 0x1180, 0);
  b.Word(0x11A4, FirstMcbSegment);  // the word before the list of lists: the first MCB
  b.Far(0x11A6, 0x0118, 0x0C00);    // first disk parameter block
  b.Far(0x11AA, 0x0118, 0x0300);    // system file tables
  b.Device(0x11C8, 0x0070, 0x0000, 0x8004, "NUL");
  // System file table: the open files.
  const std::string_view files[] = {"CON        ", "AUX        ", "PRN        ", "COMMAND COM", "PILK    EXE"};
  b.Far(0x1480, 0xFFFF, 0xFFFF);
  b.Word(0x1484, 5);
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t at = 0x1486 + i * 0x3B;
    b.Word(at, i < 3 ? 3 : 1);
    b.Word(at + 2, i < 3 ? 0x0002 : 0x0000);
    b.Put(at + 0x20, files[i]);
  }
  // Current directory of drive C.
  b.Put(0x1800, "C:\\UTIL");
  b.Word(0x1843, 0x4000);
  // A disk buffer holding a sector of the letters directory.
  const std::string_view entries[] = {".          ", "..         ", "MARGARET TXT", "BANK    TXT",
                                      "OLD        ", "XMAS    LST", "INSURE  DOC"};
  b.Low(0x1A00, 0x10, 40);
  for (std::uint32_t i = 0; i < 7; ++i) {
    const std::uint32_t at = 0x1A10 + i * 32;
    b.Put(at, entries[i].substr(0, 11));
    b.Byte(at + 11, (i < 2 || i == 4) ? 0x10 : 0x20);
    b.Word(at + 22, static_cast<std::uint16_t>(0x5A20 + i * 0x31));  // time
    b.Word(at + 24, static_cast<std::uint16_t>(0x1A4C + i));         // date
    b.Word(at + 26, static_cast<std::uint16_t>(0x0120 + i * 7));     // first cluster
    b.Dword(at + 28, i < 2 || i == 4 ? 0 : 1800 + i * 911);          // size
  }
  b.Code(0x2000, 0xB000 - 0x2000, 2);
}

// The device drivers loaded at start: the XMS and EMS drivers.
void SystemData(Builder& b) {
  b.Mcb(FirstMcbSegment, 'M', 0x0008, 0x0400, "SD");
  const std::uint32_t start = (std::uint32_t{FirstMcbSegment} + 1) << 4;
  const std::uint32_t end = start + 0x400 * 16;
  b.Device(start, EmsHeaderSegment, 0, 0xA000, "XMSXXXX0");
  b.Code(start + 18, (std::uint32_t{EmsHeaderSegment} << 4) - start - 18, 3);
  // The XMS entry point: a short jump over three no-ops, as the interface asks.
  const std::uint32_t entry = (std::uint32_t{XmsDriverEntryPoint.Segment} << 4) + XmsDriverEntryPoint.Offset;
  const std::uint8_t hook[] = {0xEB, 0x03, 0x90, 0x90, 0x90};
  for (std::uint32_t i = 0; i < 5; ++i) b.Byte(entry + i, hook[i]);
  const std::uint32_t ems = std::uint32_t{EmsHeaderSegment} << 4;
  b.Device(ems, 0xFFFF, 0xFFFF, 0xC000, "EMMXXXX0");
  b.Code(ems + 18, 0x1400, 4);
  // Buffers and file tables of the configuration, mostly unused.
  b.Fill(ems + 18 + 0x1400, end - (ems + 18 + 0x1400), 0);
}

void CommandInterpreter(Builder& b) {
  b.Mcb(0x0F01, 'M', 0x0F02, 0x00A0, "COMMAND");
  b.Psp(0x0F02, 0xA000, 0x0F02, 0x0FA3);
  b.Code(0xF120, 0xFA20 - 0xF120, 5);
  b.PutZ(0xF600, "Bad command or file name\r\n$");
  b.PutZ(0xF620, "Insert disk with \\COMMAND.COM in drive C\r\n$");
  // Its environment.
  b.Mcb(0x0FA2, 'M', 0x0F02, 0x0020, "");
  std::uint32_t at = 0xFA30;
  for (std::string_view s :
       {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS;C:\\UTIL;C:\\WRITE", "PROMPT=$P$G", "TEMP=C:\\TEMP"})
    at = b.PutZ(at, s);
  b.Byte(at, 0);
}

// A resident command history, holding the lines typed at the prompt.
void CommandHistory(Builder& b) {
  b.Mcb(0x0FC3, 'M', 0x0FC4, 0x0180, "CMDHIST");
  b.Psp(0x0FC4, 0xA000, 0x0F02, 0x0000);
  const std::string history = HistoryText();
  b.Put(HistoryLinear, history);
  b.Fill(static_cast<std::uint32_t>(HistoryLinear + history.size()), 0x400 - static_cast<std::uint32_t>(history.size()),
         0);
  b.Code(HistoryLinear + 0x400, 0x11440 - (HistoryLinear + 0x400), 6);
}

void PointerDriver(Builder& b) {
  b.Mcb(0x1144, 'M', 0x1145, 0x0300, "PTRDRV");
  b.Psp(0x1145, 0xA000, 0x0F02, 0x0000);
  b.Code(0x11550, 0x2000, 7);
  b.Fill(0x13550, 0x14450 - 0x13550, 0);  // its buffers, never used
}

// A resident clipboard keeper; its record of the last clip is packed with
// binary fields around the clipped words.
void Clipboard(Builder& b) {
  b.Mcb(0x1445, 'M', 0x1446, 0x0200, "CLIPKEEP");
  b.Psp(0x1446, 0xA000, 0x0F02, 0x0000);
  b.Code(0x14560, ClipLinear - 0x40 - 0x14560, 8);
  b.Low(ClipLinear - 0x40, 0x40, 9);
  b.Put(ClipLinear, LetterPhrase);
  const std::uint32_t after = ClipLinear + static_cast<std::uint32_t>(std::strlen(LetterPhrase));
  b.Low(after, 0x80, 10);
  b.Code(after + 0x80, 0x16460 - (after + 0x80), 11);
}

std::uint16_t DataParagraphs(std::size_t dataBytes) { return static_cast<std::uint16_t>((dataBytes + 15) / 16); }

// PILK itself: its environment, its PSP, its code and its data segment.
std::uint16_t Pilk(Builder& b, std::size_t dataBytes) {
  b.Mcb(0x1646, 'M', PilkPspSegment, 0x0010, "");
  std::uint32_t at = 0x16470;
  for (std::string_view s :
       {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS;C:\\UTIL;C:\\WRITE", "PROMPT=$P$G", "TEMP=C:\\TEMP"})
    at = b.PutZ(at, s);
  b.Byte(at, 0);
  b.Word(at + 1, 1);
  b.PutZ(at + 3, "C:\\UTIL\\PILK.EXE");

  const std::uint16_t codeParagraphs = PilkDataSegment - PilkPspSegment - 0x10;
  const std::uint16_t stackParagraphs = 0x0100;
  const auto size = static_cast<std::uint16_t>(0x10 + codeParagraphs + DataParagraphs(dataBytes) + stackParagraphs);
  b.Mcb(PilkPspSegment - 1, 'M', PilkPspSegment, size, "PILK");
  b.Psp(PilkPspSegment, static_cast<std::uint16_t>(PilkPspSegment + size), 0x0F02, 0x1647);
  const std::uint32_t code = (std::uint32_t{PilkPspSegment} + 0x10) << 4;
  b.Code(code, std::uint32_t{codeParagraphs} * 16, 12);
  b.PutZ(code + 0x2000, "Runtime error ");
  b.PutZ(code + 0x2010, "PIL.K");
  // The data segment's bytes are the program's live state; the machine's
  // own bytes there are never seen. The stack follows it.
  const std::uint32_t stack = (std::uint32_t{PilkDataSegment} + DataParagraphs(dataBytes)) << 4;
  b.Fill(stack, std::uint32_t{stackParagraphs} * 16, 0);
  b.Low(stack + std::uint32_t{stackParagraphs} * 16 - 0x60, 0x60, 13);
  return static_cast<std::uint16_t>(PilkPspSegment + size);
}

// The free memory at the top, where the editor ran until it ended.
void FreedEditor(Builder& b, std::uint16_t zSegment) {
  const std::uint16_t free = static_cast<std::uint16_t>(0xA000 - zSegment - 1);
  b.Mcb(zSegment, 'Z', 0x0000, free, "QUILL");
  const std::uint32_t start = (std::uint32_t{zSegment} + 1) << 4;
  b.Code(start, 0x24000 - start, 14);  // the editor's code, in part overwritten by PILK
  b.Fill(0x24000, 0x30000 - 0x24000, 0);
  // The editor's variables: file names, menus and the last search string.
  b.Low(0x30000, 0x20, 15);
  std::uint32_t at = 0x30020;
  for (std::string_view s : {"C:\\LETTERS\\MARGARET.TXT", "C:\\LETTERS\\MARGARET.BAK", "File", "Edit", "Search", "View",
                             "Options", "Help", "Find what:", "Replace with:"})
    at = b.PutZ(at, s);
  b.Low(at, FindStringLinear - at, 16);
  at = b.PutZ(FindStringLinear, LetterPhrase);
  at = b.PutZ(at, "");
  b.Low(at, 0x200 - (at - FindStringLinear), 17);
  b.Code(FindStringLinear + 0x200, 0x48000 - (FindStringLinear + 0x200), 18);
  b.Fill(0x48000, 0x50000 - 0x48000, 0);
  b.Code(0x50000, 0x62000 - 0x50000, 19);  // the line index and undo records
  // The text buffer: its header, the letter, then the unused gap.
  b.Low(0x62000, LetterLinear - 0x62000, 20);
  const std::string letter = Letter();
  b.Put(LetterLinear, letter);
  const std::uint32_t gap = LetterLinear + static_cast<std::uint32_t>(letter.size());
  b.Low(gap, 0x200, 21);
  b.Code(gap + 0x200, 0x70000 - (gap + 0x200), 22);
  b.Fill(0x70000, 0xA0000 - 0x70000, 0);
}

void UpperMemory(Builder& b) {
  b.Fill(0xB0000, 0x8000, 0xFF);
  // The text screen as the user left it.
  const std::string_view lines[] = {
      "C:\\LETTERS>dir *.txt",
      "",
      " Volume in drive C has no label",
      " Directory of C:\\LETTERS",
      "",
      "MARGARET TXT      1911 14-02-93  11:52",
      "BANK     TXT      2722 14-02-93  11:53",
      "        2 file(s)       4633 bytes",
      "                     8343552 bytes free",
      "",
      "C:\\LETTERS>cd \\util",
      "",
      "C:\\UTIL>",
  };
  for (std::uint32_t cell = 0; cell < 80 * 25; ++cell) {
    b.Byte(0xB8000 + cell * 2, ' ');
    b.Byte(0xB8001 + cell * 2, 0x07);
  }
  for (std::uint32_t row = 0; row < 13; ++row) {
    for (std::uint32_t col = 0; col < lines[row].size(); ++col)
      b.Byte(0xB8000 + ((row + 12) * 80 + col) * 2, static_cast<std::uint8_t>(lines[row][col]));
  }
  // Video ROM.
  b.Byte(0xC0000, 0x55);
  b.Byte(0xC0001, 0xAA);
  b.Byte(0xC0002, 0x40);
  b.Code(0xC0003, 0x8000 - 3, 23);
  b.PutZ(0xC0040, "VIDEO BIOS V2.1 (C) DEMO GRAPHICS");
  b.Fill(0xC8000, 0x8000, 0xFF);
  b.Fill(0xE0000, 0x10000, 0xFF);
  // System ROM.
  b.Code(0xF0000, 0x10000, 24);
  b.PutZ(0xFE000, "DEMO SYSTEMS 286 BIOS V1.02");
  b.Byte(0xFFF53, 0xCF);  // IRET
  const std::uint8_t reset[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
  for (std::uint32_t i = 0; i < 5; ++i) b.Byte(0xFFFF0 + i, reset[i]);
  b.Put(0xFFFF5, "06/15/91");
  b.Byte(0xFFFFE, 0xFC);
}

// --- Extended memory --------------------------------------------------------

void DiskCache(Builder& b) {
  // Entries of a 16-byte tag and one 512-byte sector; three of them hold
  // sectors of a recipe file, the last of them apart from the other two.
  const std::string recipe = RecipeText();
  const std::uint32_t entry = 528;
  const std::uint32_t entries = 512 * 1024 / entry;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t at = CacheLinear + i * entry;
    b.Low(at, 16, 100 + i);
    int part = i == 40 ? 0 : i == 41 ? 1 : i == 97 ? 2 : -1;
    if (part >= 0 && static_cast<std::size_t>(part) * 512 < recipe.size()) {
      const std::string sector = recipe.substr(static_cast<std::size_t>(part) * 512, 512);
      b.Put(at + 16, sector);
      if (sector.size() < 512)
        b.Low(at + 16 + static_cast<std::uint32_t>(sector.size()), 512 - static_cast<std::uint32_t>(sector.size()),
              200);
    } else if (i % 5 == 3) {
      b.Fill(at + 16, 512, 0);  // an empty sector
    } else {
      b.Code(at + 16, 512, 300 + i);
    }
  }
  const std::uint32_t used = entries * entry;
  b.Fill(CacheLinear + used, 512 * 1024 - used, 0);
}

void RamDisk(Builder& b) {
  const std::uint32_t d = RamDiskLinear;
  // Boot sector: 512-byte sectors, 4 per cluster, 1 reserved, 1 FAT of 2
  // sectors, 224 root entries, 512 sectors, media F8.
  const std::uint8_t boot[] = {0xEB, 0x3C, 0x90};
  for (std::uint32_t i = 0; i < 3; ++i) b.Byte(d + i, boot[i]);
  b.Put(d + 3, "RDISK1.0");
  b.Word(d + 11, 512);
  b.Byte(d + 13, 4);
  b.Word(d + 14, 1);
  b.Byte(d + 16, 1);
  b.Word(d + 17, 224);
  b.Word(d + 19, 512);
  b.Byte(d + 21, 0xF8);
  b.Word(d + 22, 2);
  b.Code(d + 0x3E, 0x1C0 - 0x3E, 30);
  b.Word(d + 510, 0xAA55);
  // FAT: clusters 2 and 3 hold the budget; cluster 4 was freed with the memo.
  const std::uint8_t fat[] = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0x00, 0x00};
  for (std::uint32_t i = 0; i < 8; ++i) b.Byte(d + 0x200 + i, fat[i]);
  // Root directory.
  const std::uint32_t root = d + 0x600;
  const std::string memo = MemoText();
  b.Put(root, "RAMDISK    ");
  b.Byte(root + 11, 0x08);
  b.Put(root + 32, "BUDGET  WK1");
  b.Byte(root + 32 + 11, 0x20);
  b.Word(root + 32 + 26, 2);
  b.Dword(root + 32 + 28, 3000);
  b.Put(root + 64,
        "\xE5"
        "EMO    TXT");
  b.Byte(root + 64 + 11, 0x20);
  b.Word(root + 64 + 26, 4);
  b.Dword(root + 64 + 28, static_cast<std::uint32_t>(memo.size()));
  // Data from sector 17, clusters of 2 KB: the budget, then the memo.
  const std::uint32_t data = d + 17 * 512;
  b.Code(data, 3000, 32);
  b.Low(data + 3000, 2 * 2048 - 3000, 33);
  b.Put(MemoLinear, memo);
  b.Low(MemoLinear + static_cast<std::uint32_t>(memo.size()), 2048 - static_cast<std::uint32_t>(memo.size()), 31);
}

void EditorBlock(Builder& b) {
  b.Low(EditorXmsLinear, 0x40, 40);
  b.Code(EditorXmsLinear + 0x40, MinutesLinear - 0x40 - (EditorXmsLinear + 0x40), 41);
  const std::string minutes = MinutesText();
  b.Text(MinutesLinear, minutes, 42);
  const std::uint32_t after = MinutesLinear + static_cast<std::uint32_t>(minutes.size()) + 16;
  b.Code(after, 0x8000, 43);
}

void NetworkBuffers(Builder& b) { b.Code(NetworkLinear, 0x10000, 50); }

void FreeExtended(Builder& b) {
  b.Code(FreeXmsLinear, MailLinear - 16 - FreeXmsLinear, 60);
  const std::string mail = MailText();
  b.Text(MailLinear, mail, 61);
  const std::uint32_t after = MailLinear + static_cast<std::uint32_t>(mail.size()) + 16;
  b.Code(after, 0x280000 - after, 62);
  b.Code(0x2A0000, 0x20000, 63);
}

// --- Expanded memory --------------------------------------------------------

constexpr std::uint64_t PhysicalPage(std::size_t n) { return EmsPagesLinear + n * EmsPageSize; }

// Writes bytes at a logical offset of a handle whose pages are listed.
void PutLogical(Builder& b, const std::vector<std::uint64_t>& pages, std::uint32_t offset, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    b.Byte(static_cast<std::uint32_t>(pages.at(at / EmsPageSize) + at % EmsPageSize),
           static_cast<std::uint8_t>(bytes[i]));
  }
}

void LowLogical(Builder& b, const std::vector<std::uint64_t>& pages, std::uint32_t offset, std::uint32_t count) {
  std::string low;
  for (std::uint32_t i = 0; i < count; ++i) low += static_cast<char>(LowBytes[(i * 7 + offset) % sizeof LowBytes]);
  PutLogical(b, pages, offset, low);
}

void Spreadsheet(Builder& b, const std::vector<std::uint64_t>& pages) {
  // Cell records: row, column, type; a label (length, characters) or a
  // number (8-byte floating point).
  const std::string_view labels[] = {"Rent", "Coal", "Bread", "Milk", "Gas", "Bus fares", "Papers", "Total"};
  const double values[] = {32.50, 6.75, 3.20, 2.10, 4.95, 5.60, 1.45, 56.55};
  std::string cells;
  for (std::uint16_t row = 0; row < 8; ++row) {
    cells += static_cast<char>(row);
    cells += '\0';
    cells += '\0';
    cells += '\x01';
    cells += static_cast<char>(labels[row].size());
    cells += labels[row];
    cells += static_cast<char>(row);
    cells += '\0';
    cells += '\x01';
    cells += '\x02';
    char number[8];
    std::memcpy(number, &values[row], 8);
    cells.append(number, 8);
  }
  LowLogical(b, pages, 0, 0x80);
  PutLogical(b, pages, 0x80, cells);
  LowLogical(b, pages, 0x80 + static_cast<std::uint32_t>(cells.size()), 0x100);
  b.Code(static_cast<std::uint32_t>(pages[1]), EmsPageSize, 70);
}

// The physical pages of the EMS handles and the unallocated ones.
struct ExpandedPages {
  std::vector<std::uint64_t> Story = {PhysicalPage(5), PhysicalPage(2), PhysicalPage(9)};
  std::vector<std::uint64_t> Sheet = {PhysicalPage(0), PhysicalPage(1)};
  std::vector<std::uint64_t> Modem = {PhysicalPage(3), PhysicalPage(4)};
  std::vector<std::uint64_t> Unallocated;
  ExpandedPages() {
    for (std::size_t p : {6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23})
      Unallocated.push_back(PhysicalPage(p));
  }
};

void ConventionalMemory(Builder& b, std::size_t programDataBytes) {
  InterruptTable(b);
  BiosDataArea(b);
  DosKernel(b);
  SystemData(b);
  CommandInterpreter(b);
  CommandHistory(b);
  PointerDriver(b);
  Clipboard(b);
  FreedEditor(b, Pilk(b, programDataBytes));
  UpperMemory(b);
}

void ExtendedMemory(Builder& b) {
  DiskCache(b);
  RamDisk(b);
  EditorBlock(b);
  NetworkBuffers(b);
  FreeExtended(b);
}

void ExpandedMemory(Builder& b, const ExpandedPages& pages) {
  // The editor's text, paged out: it runs over the end of logical page 0.
  LowLogical(b, pages.Story, 0, 0x40);
  const std::string storyText = StoryText();
  LowLogical(b, pages.Story, StoryOffset - 16, 16);
  PutLogical(b, pages.Story, StoryOffset, storyText);
  LowLogical(b, pages.Story, StoryOffset + static_cast<std::uint32_t>(storyText.size()), 16);
  Spreadsheet(b, pages.Sheet);
  // The communications program: its receive buffer, then its send buffer.
  LowLogical(b, pages.Modem, 0, 0x100);
  const std::string modemText = ModemText();
  PutLogical(b, pages.Modem, 0x100, modemText);
  LowLogical(b, pages.Modem, 0x100 + static_cast<std::uint32_t>(modemText.size()), 0x40);
  b.Code(static_cast<std::uint32_t>(pages.Modem[1]), 0x2000, 80);
  // Unallocated pages: what an ended program left, and older leftovers.
  const std::vector<std::uint64_t>& unallocated = pages.Unallocated;
  b.Code(static_cast<std::uint32_t>(unallocated[0]), EmsPageSize, 90);
  const std::string notes = NotesText();
  LowLogical(b, unallocated, NotesOffset - 16, 16);
  PutLogical(b, unallocated, NotesOffset, notes);
  LowLogical(b, unallocated, NotesOffset + static_cast<std::uint32_t>(notes.size()), 16);
  for (std::size_t i = 5; i < unallocated.size(); i += 3)
    b.Code(static_cast<std::uint32_t>(unallocated[i]), EmsPageSize, 91 + static_cast<std::uint32_t>(i));
}

}  // namespace

MachineDesc DemoMachine(std::size_t programDataBytes) {
  Builder b;
  ConventionalMemory(b, programDataBytes);
  ExtendedMemory(b);
  const ExpandedPages pages;
  ExpandedMemory(b, pages);

  MachineDesc m;
  m.Memory = std::make_shared<FlatMemory>(b.Take(), "demo machine", DemoSegments());
  m.Name = "demo machine";
  m.A20Enabled = false;
  m.XmsPresent = true;
  const auto handle = [](int i) { return static_cast<std::uint16_t>(XmsFirstHandle + i * XmsHandleStride); };
  m.XmsBlocks = {
      {handle(0), CacheLinear, 512, 0, "disk cache"},
      {handle(1), RamDiskLinear, 256, 0, "RAM disk"},
      {handle(2), EditorXmsLinear, 128, 0, "editor"},
      {handle(3), NetworkLinear, 64, 1, "network driver"},
  };
  m.ExtendedStart = ExtendedStart;
  m.ExtendedEnd = ExtendedEnd;
  m.EmsPresent = true;
  m.EmsHandles = {
      {0, {}, "system"},
      {1, pages.Story, "editor"},
      {2, pages.Sheet, "spreadsheet"},
      {3, pages.Modem, "communications"},
  };
  m.EmsFreePages = pages.Unallocated;
  m.EmsHeaderSegment = EmsHeaderSegment;
  m.ProgramDataSegment = PilkDataSegment;
  return m;
}

}  // namespace pilk
