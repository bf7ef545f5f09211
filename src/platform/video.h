// The PC video BIOS services on display page 0, over the text screen.
#pragma once

#include <cstdint>

// INT 0x10 AH=0x09: character and attribute at the cursor, count cells, the
// cursor does not move.
void VideoWriteCharAttr(std::uint8_t character, std::uint8_t attribute, std::uint16_t count);

struct CursorState {
  std::uint8_t Row = 0;     // 0-based
  std::uint8_t Column = 0;  // 0-based
  std::uint8_t StartLine = 0;
  std::uint8_t EndLine = 0;
};
// INT 0x10 AH=0x03.
CursorState VideoReadCursor(std::uint8_t page);
// INT 0x10 AH=0x02 (0-based row and column).
void VideoSetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column);
// INT 0x10 AH=0x01; bit 5 of the start line switches the cursor off.
void VideoSetCursorShape(std::uint8_t startLine, std::uint8_t endLine);
// INT 0x10 AH=0x0F: the active display page (BH).
std::uint8_t VideoActivePage();
