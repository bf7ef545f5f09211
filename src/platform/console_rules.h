// What every console of the PC follows, whatever shows its cells: where
// teletype output of a byte leaves the cursor (and when it scrolls), and
// DOS-style buffered line input with its echo. The stand-in PC's console
// and the DOS platform's share them; each gives the screen operations and
// the key source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console.h"

namespace console_rules {

inline constexpr std::uint8_t Columns = 80;
inline constexpr std::uint8_t Rows = 25;
inline constexpr std::uint8_t Bell = 0x07;
inline constexpr std::uint8_t Backspace = 0x08;
inline constexpr std::uint8_t LineFeed = 0x0A;
inline constexpr std::uint8_t Return = 0x0D;
inline constexpr std::uint8_t Escape = 0x1B;
inline constexpr std::size_t LineRoom = 127;  // characters a line can hold before Enter

// Moves row down by one, scrolling the screen up at the bottom.
template <class Screen>
void NextRow(Screen& screen, std::uint8_t& row) {
  if (row + 1 >= Rows) {
    screen.ScrollUp();
    row = Rows - 1;
  } else {
    ++row;
  }
}

// Teletype output of c with the cursor at row, column. Screen gives
// Bell(), ScrollUp(), Put(row, column, c) (a cell in the console's
// attribute) and MoveTo(row, column), the cursor's new place.
template <class Screen>
void Teletype(Screen& screen, std::uint8_t row, std::uint8_t column, std::uint8_t c) {
  switch (c) {
    case Bell: screen.Bell(); return;
    case Backspace:
      if (column > Columns) column = Columns;
      if (column > 0) --column;
      break;
    case LineFeed:
      if (row >= Rows) row = Rows - 1;
      NextRow(screen, row);
      break;
    case Return: column = 0; break;
    default:
      // A cursor left beyond the screen by the cell writers comes back first.
      if (row >= Rows) row = Rows - 1;
      if (column >= Columns) {
        column = 0;
        NextRow(screen, row);
      }
      screen.Put(row, column, c);
      if (++column == Columns) {
        column = 0;
        NextRow(screen, row);
      }
      break;
  }
  screen.MoveTo(row, column);
}

// A control character echoes as ^ and its letter (tab as itself).
inline int EchoWidth(std::uint8_t c) { return (c < 0x20 && c != 0x09) ? 2 : 1; }

inline void EchoChar(std::uint8_t c) {
  if (EchoWidth(c) == 2) {
    ConsoleWriteChar('^');
    ConsoleWriteChar(static_cast<std::uint8_t>(c + 0x40));
  } else {
    ConsoleWriteChar(c);
  }
}

inline void EraseEcho(std::uint8_t c) {
  for (int i = 0; i < EchoWidth(c); ++i) {
    ConsoleWriteChar(Backspace);
    ConsoleWriteChar(' ');
    ConsoleWriteChar(Backspace);
  }
}

// Reads a line into buffer up to Enter, which is stored behind it as CR;
// returns its length. waitKey() gives the next key (Ascii 0: an extended
// key, which does nothing here). Backspace takes back a character, Esc the
// whole line; a character beyond LineRoom rings the bell.
template <class WaitKey>
std::size_t ReadLine(std::uint8_t* buffer, WaitKey waitKey) {
  std::size_t count = 0;
  for (;;) {
    const auto k = waitKey();
    if (k.Ascii == 0) continue;
    switch (k.Ascii) {
      case Return:
        buffer[count] = Return;
        ConsoleWriteLine();
        return count;
      case Backspace:
        if (count > 0) EraseEcho(buffer[--count]);
        break;
      case Escape:
        while (count > 0) EraseEcho(buffer[--count]);
        break;
      default:
        if (count >= LineRoom) {
          ConsoleWriteChar(Bell);
        } else {
          buffer[count++] = k.Ascii;
          EchoChar(k.Ascii);
        }
        break;
    }
  }
}

}  // namespace console_rules
