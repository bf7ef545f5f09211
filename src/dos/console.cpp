// The console over the video BIOS and standard input: teletype output in
// the console attribute at the BIOS cursor, positioning and clearing, DOS
// style line input, single keys and waits, as the stand-in PC's console
// does them. Keys come from standard input: from the keyboard through DOS,
// which sees the break key there, or byte by byte from a redirected file,
// whose end ends the program as the break key does.
#include "platform/console.h"

#include "dos/dos.h"
#include "platform/process.h"

namespace {

constexpr std::uint8_t kColumns = 80;
constexpr std::uint8_t kRows = 25;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kReturn = 0x0D;
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::size_t kLineRoom = 127;  // characters a line can hold before Enter

std::uint8_t Attribute = 0x07;
bool KeysFromFile = false;  // standard input is no console
bool AfterReturn = false;   // the last byte read from the file was CR
bool HasPendingScan = false;
std::uint8_t PendingScan = 0;

struct Place {
  std::uint8_t Row;
  std::uint8_t Column;
};

Place Cursor() {
  const dos::Regs r = dos::Video(0x0300);
  return {static_cast<std::uint8_t>(r.DX >> 8), static_cast<std::uint8_t>(r.DX & 0xFF)};
}

void MoveCursor(std::uint8_t row, std::uint8_t column) {
  dos::Video(0x0200, 0, 0, static_cast<std::uint16_t>((row << 8) | column));
}

// DOS looks for the break key (and runs INT 23h when it was pressed).
void CheckBreak() { dos::Dos(0x0B); }

// Moves the cursor down a row, scrolling the screen up at the bottom.
void LineFeed(std::uint8_t& row) {
  if (row + 1 >= kRows) {
    dos::Video(0x0601, static_cast<std::uint16_t>(Attribute << 8), 0x0000, 0x184F);
    row = kRows - 1;
  } else {
    ++row;
  }
}

void PutTeletype(std::uint8_t c) {
  Place at = Cursor();
  std::uint8_t row = at.Row;
  std::uint8_t column = at.Column;
  switch (c) {
    case kBell: dos::Video(0x0E00 | kBell); return;
    case kBackspace:
      if (column > kColumns) column = kColumns;
      if (column > 0) --column;
      break;
    case kLineFeed:
      if (row >= kRows) row = kRows - 1;
      LineFeed(row);
      break;
    case kReturn: column = 0; break;
    default:
      // A cursor left beyond the screen by the cell writers comes back first.
      if (row >= kRows) row = kRows - 1;
      if (column >= kColumns) {
        column = 0;
        LineFeed(row);
      }
      MoveCursor(row, column);
      dos::Video(static_cast<std::uint16_t>(0x0900 | c), Attribute, 1);
      if (++column == kColumns) {
        column = 0;
        LineFeed(row);
      }
      break;
  }
  MoveCursor(row, column);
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
    const bool lineFeedAfterReturn = b == kLineFeed && AfterReturn;
    AfterReturn = b == kReturn;
    if (lineFeedAfterReturn) continue;
    if (b == kLineFeed) return kReturn;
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

void EchoChar(std::uint8_t c) {
  if (c < 0x20 && c != 0x09) {
    ConsoleWriteChar('^');
    ConsoleWriteChar(static_cast<std::uint8_t>(c + 0x40));
  } else {
    ConsoleWriteChar(c);
  }
}

int EchoWidth(std::uint8_t c) { return (c < 0x20 && c != 0x09) ? 2 : 1; }

void EraseEcho(std::uint8_t c) {
  for (int i = 0; i < EchoWidth(c); ++i) {
    ConsoleWriteChar(kBackspace);
    ConsoleWriteChar(' ');
    ConsoleWriteChar(kBackspace);
  }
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
  ConsoleWriteChar(kReturn);
  ConsoleWriteChar(kLineFeed);
}

void ConsoleGotoXY(std::uint8_t column, std::uint8_t row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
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
  if (at.Row < kRows && at.Column < kColumns) {
    dos::Video(0x0920, Attribute, static_cast<std::uint16_t>(kColumns - at.Column));
  }
}

std::size_t ConsoleReadLine(std::uint8_t* buffer) {
  CheckBreak();
  // The second byte of an extended key read before is not part of a line.
  HasPendingScan = false;
  std::size_t count = 0;
  for (;;) {
    const Key k = WaitKey();
    if (k.Ascii == 0) continue;  // extended keys do nothing here
    switch (k.Ascii) {
      case kReturn:
        buffer[count] = kReturn;
        ConsoleWriteLine();
        return count;
      case kBackspace:
        if (count > 0) EraseEcho(buffer[--count]);
        break;
      case 0x1B:  // Esc: the line typed so far is dropped
        while (count > 0) EraseEcho(buffer[--count]);
        break;
      default:
        if (count >= kLineRoom) {
          ConsoleWriteChar(kBell);
        } else {
          buffer[count++] = k.Ascii;
          EchoChar(k.Ascii);
        }
        break;
    }
  }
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
