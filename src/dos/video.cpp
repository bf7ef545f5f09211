// The video BIOS itself, on display page 0.
#include "platform/video.h"

#include "dos/dos.h"

void VideoWriteCharAttr(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
  dos::Video(static_cast<std::uint16_t>(0x0900 | character), attribute, count);
}

CursorState VideoReadCursor(std::uint8_t page) {
  const dos::Regs r = dos::Video(0x0300, static_cast<std::uint16_t>(page << 8));
  CursorState state;
  state.Row = static_cast<std::uint8_t>(r.DX >> 8);
  state.Column = static_cast<std::uint8_t>(r.DX & 0xFF);
  state.StartLine = static_cast<std::uint8_t>(r.CX >> 8);
  state.EndLine = static_cast<std::uint8_t>(r.CX & 0xFF);
  return state;
}

void VideoSetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
  dos::Video(0x0200, static_cast<std::uint16_t>(page << 8), 0, static_cast<std::uint16_t>((row << 8) | column));
}

void VideoSetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
  dos::Video(0x0100, 0, static_cast<std::uint16_t>((startLine << 8) | endLine));
}

std::uint8_t VideoActivePage() { return static_cast<std::uint8_t>(dos::Video(0x0F00).BX >> 8); }
