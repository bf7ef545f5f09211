// The INT 0x10 services over the text screen. Only display page 0 exists:
// cursor moves on other pages are ignored and their cursor reads as the top
// left corner.
#include "platform/video.h"

#include "platform/front_end.h"
#include "platform/text_screen.h"

using namespace pilk;

void VideoWriteCharAttr(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
  TextScreen& s = Screen();
  // Like the adapter's memory, the cells run on into the following rows; a
  // cursor beyond the screen writes nothing.
  if (s.Row() >= ScreenRows || s.Column() >= ScreenColumns) return;
  s.Fill(TextScreen::Index(s.Column(), s.Row()), ScreenCell{character, attribute}, count);
  CurrentFrontEnd().ScreenChanged();
}

CursorState VideoReadCursor(std::uint8_t page) {
  const TextScreen& s = Screen();
  CursorState state;
  if (page == 0) {
    state.Row = s.Row();
    state.Column = s.Column();
  }
  state.StartLine = s.StartLine();
  state.EndLine = s.EndLine();
  return state;
}

void VideoSetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
  if (page != 0) return;
  Screen().SetPosition(row, column);
  CurrentFrontEnd().ScreenChanged();
}

void VideoSetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
  Screen().SetShape(startLine, endLine);
  CurrentFrontEnd().ScreenChanged();
}

std::uint8_t VideoActivePage() { return 0; }
