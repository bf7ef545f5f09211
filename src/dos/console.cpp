// The console over the video BIOS and standard input: teletype output in
// the console attribute at the BIOS cursor, positioning and clearing, DOS
// style line input, single keys and waits, as the stand-in PC's console
// does them. Keys come from standard input: from the keyboard through DOS,
// which sees the break key there, or byte by byte from a redirected file,
// whose end ends the program as the break key does.
#include "platform/console.h"

#include "dos/dos.h"
#include "platform/console_rules.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {

using console_rules::Columns;
using console_rules::LineFeed;
using console_rules::Return;
using console_rules::Rows;
constexpr std::uint8_t kCtrlC = 0x03;

std::uint8_t Attribute = 0x07;
bool KeysFromFile = false;  // standard input is no console
bool AfterReturn = false;   // the last byte read from the file was CR
bool HasPendingScan = false;
std::uint8_t PendingScan = 0;

// The cursor on page 0, where the console writes.
struct Place {
  std::uint8_t Row;
  std::uint8_t Column;
};

Place Cursor() {
  const CursorState c = VideoReadCursor(0);
  return {c.Row, c.Column};
}

void MoveCursor(std::uint8_t row, std::uint8_t column) { VideoSetCursorPosition(0, row, column); }

// DOS looks for the break key (and runs INT 23h when it was pressed).
void CheckBreak() { dos::Dos(0x0B); }

// The screen through the video BIOS, as the teletype rules write it.
struct TeletypeScreen {
  static void Bell() { dos::Video(0x0E00 | console_rules::Bell); }
  static void ScrollUp() { dos::Video(0x0601, static_cast<std::uint16_t>(Attribute << 8), 0x0000, 0x184F); }
  static void Put(std::uint8_t row, std::uint8_t column, std::uint8_t c) {
    MoveCursor(row, column);
    VideoWriteCharAttr(c, Attribute, 1);
  }
  static void MoveTo(std::uint8_t row, std::uint8_t column) { MoveCursor(row, column); }
};

void PutTeletype(std::uint8_t c) {
  const Place at = Cursor();
  TeletypeScreen screen;
  console_rules::Teletype(screen, at.Row, at.Column, c);
}

// One byte of standard input; the file's end stops the program as the
// break key does. CR, LF and CR LF are one Enter, as a key file on Linux.
std::uint8_t FileByte() {
  for (;;) {
    std::uint8_t b = 0;
    dos::Regs r;
    r.BX = 0;
    r.CX = 1;
    r.DS = dos::Program.Segment;
    r.DX = dos::Near(&b);
    r = dos::Dos(0x3F, r);
    if (r.Carry() || r.AX == 0) BreakStop();
    const bool lineFeedAfterReturn = b == LineFeed && AfterReturn;
    AfterReturn = b == Return;
    if (lineFeedAfterReturn) continue;
    if (b == LineFeed) return Return;
    return b;
  }
}

struct Key {
  std::uint8_t Ascii;
  std::uint8_t Scan;  // for extended keys (Ascii 0)
};

// The next key, waiting for it. From the keyboard, DOS's key read, which
// gives an extended key as 0 and its scan code; from a file, a byte a key,
// NUL as the extended key 0, 3, and Ctrl-C as the break key.
Key WaitKey() {
  if (!KeysFromFile) {
    const auto ascii = static_cast<std::uint8_t>(dos::Dos(0x08).AX & 0xFF);
    if (ascii != 0) return {ascii, 0};
    return {0, static_cast<std::uint8_t>(dos::Dos(0x08).AX & 0xFF)};
  }
  const std::uint8_t b = FileByte();
  if (b == kCtrlC) BreakStop();
  if (b == 0) return {0, 0x03};
  return {b, 0};
}

}  // namespace

namespace dos {

// Standard input is the console when IOCTL calls it a device that is the
// standard input device; a file, NUL or another device is read as bytes.
void KeyboardStart() {
  Regs r;
  r.AX = 0x4400;
  r.BX = 0;
  Interrupt(0x21, r);
  KeysFromFile = r.Carry() || (r.DX & 0x81) != 0x81;
}

void ConsoleWriteRaw(const char* text) {
  for (; *text != 0; ++text) PutTeletype(static_cast<std::uint8_t>(*text));
}

}  // namespace dos

void ConsoleOpen() { Attribute = static_cast<std::uint8_t>((dos::Video(0x0800).AX >> 8) & 0x7F); }

std::uint8_t ConsoleAttribute() { return Attribute; }

void ConsoleWriteChar(std::uint8_t c) {
  CheckBreak();
  PutTeletype(c);
}

void ConsoleWrite(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ConsoleWriteChar(bytes[i]);
}

void ConsoleWriteLine() {
  ConsoleWriteChar(Return);
  ConsoleWriteChar(LineFeed);
}

void ConsoleGotoXY(std::uint8_t column, std::uint8_t row) {
  if (column < 1 || column > Columns || row < 1 || row > Rows) return;
  MoveCursor(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(column - 1));
}

std::uint8_t ConsoleWhereX() { return static_cast<std::uint8_t>(Cursor().Column + 1); }

std::uint8_t ConsoleWhereY() { return static_cast<std::uint8_t>(Cursor().Row + 1); }

void ConsoleClearScreen() {
  dos::Video(0x0600, static_cast<std::uint16_t>(Attribute << 8), 0x0000, 0x184F);
  MoveCursor(0, 0);
}

void ConsoleClearEol() {
  const Place at = Cursor();
  if (at.Row < Rows && at.Column < Columns) {
    VideoWriteCharAttr(' ', Attribute, static_cast<std::uint16_t>(Columns - at.Column));
  }
}

std::size_t ConsoleReadLine(std::uint8_t* buffer) {
  CheckBreak();
  // The second byte of an extended key read before is not part of a line.
  HasPendingScan = false;
  return console_rules::ReadLine(buffer, WaitKey);
}

std::uint8_t ConsoleReadKey() {
  CheckBreak();
  if (HasPendingScan) {
    HasPendingScan = false;
    return PendingScan;
  }
  const Key k = WaitKey();
  if (k.Ascii == 0) {
    HasPendingScan = true;
    PendingScan = k.Scan;
  }
  return k.Ascii;
}

// A key waiting in the BIOS's buffer: a key typed at the keyboard. Keys in
// a file are read only when the program waits for one, as a key file on
// Linux gives them.
bool ConsoleKeyPressed() {
  if (HasPendingScan) return true;
  dos::Regs r;
  r.AX = 0x0100;
  dos::Interrupt(0x16, r);
  return !r.Zero();
}

// INT 15h AH=86h waits microseconds; where the BIOS lacks it, the timer
// ticks (18.2 a second) are counted.
void ConsoleDelay(std::uint16_t milliseconds) {
  const std::uint32_t micro = std::uint32_t{milliseconds} * 1000;
  dos::Regs r;
  r.AX = 0x8600;
  r.CX = static_cast<std::uint16_t>(micro >> 16);
  r.DX = static_cast<std::uint16_t>(micro & 0xFFFF);
  dos::Interrupt(0x15, r);
  if (!r.Carry()) return;
  auto ticks = [] {
    dos::Regs t;
    dos::Interrupt(0x1A, t);
    return (std::uint32_t{t.CX} << 16) | t.DX;
  };
  const std::uint32_t wait = (std::uint32_t{milliseconds} * 182 + 9999) / 10000;
  const std::uint32_t start = ticks();
  while (ticks() - start < wait) {
  }
}
