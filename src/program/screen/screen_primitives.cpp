// Cell writers over the video services, the text cursor, double-line frames
// and the centred three-row dialog box every screen element is drawn with.
#include "program/screen/screen_primitives.h"

#include "platform/console.h"
#include "platform/video.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint8_t kHiddenLine = 0x20;  // bit 5 of the start line: cursor off
constexpr std::uint8_t kFrameInterior = 0x07;

Text Cut80(Text text) { return text.size() > 80 ? text.substr(0, 80) : text; }

}  // namespace

// --- Cell writers ------------------------------------------------------------

void PutCharAttr(std::uint8_t attribute, std::uint8_t character) {
  VideoWriteCharAttr(character, attribute, 1);
  CursorState cursor = VideoReadCursor(0);
  VideoSetCursorPosition(0, cursor.Row, static_cast<std::uint8_t>(cursor.Column + 1));
}

void PutCharRepeat(std::uint8_t attribute, std::uint8_t character, std::uint16_t count) {
  VideoWriteCharAttr(character, attribute, count);
}

void WriteAt(std::uint8_t column, std::uint8_t row, std::uint8_t attribute, Text text) {
  text = Cut80(text);
  ConsoleGotoXY(column, row);
  for (char c : text) PutCharAttr(attribute, static_cast<std::uint8_t>(c));
}

// --- Cursor ------------------------------------------------------------------

void CursorSave() {
  std::uint8_t page = VideoActivePage();
  CursorState cursor = VideoReadCursor(page);
  SavedCursorShape[0] = cursor.StartLine;
  SavedCursorShape[1] = cursor.EndLine;
}

void CursorMode(std::uint8_t mode) {
  if (mode == 0) {
    VideoSetCursorShape(kHiddenLine, kHiddenLine);
  } else if (mode == 1) {
    VideoSetCursorShape(SavedCursorShape[0], SavedCursorShape[1]);
  }
}

void CursorHide() { CursorMode(0); }
void CursorRestore() { CursorMode(1); }

// --- Frames and boxes ----------------------------------------------------------

void DrawFrame(std::uint8_t left, std::uint8_t top, std::uint8_t attribute, std::uint8_t width, std::uint8_t height) {
  auto right = static_cast<std::uint8_t>(left + width - 1);
  auto bottom = static_cast<std::uint8_t>(top + height - 1);
  auto run = static_cast<std::uint16_t>(static_cast<std::uint8_t>(width - 2));
  CursorHide();
  ConsoleGotoXY(right, bottom);
  PutCharRepeat(attribute, 0xBC, 1);
  ConsoleGotoXY(left, bottom);
  PutCharAttr(attribute, 0xC8);
  PutCharRepeat(attribute, 0xCD, run);
  ConsoleGotoXY(right, top);
  PutCharRepeat(attribute, 0xBB, 1);
  ConsoleGotoXY(left, top);
  PutCharAttr(attribute, 0xC9);
  PutCharRepeat(attribute, 0xCD, run);
  for (int r = top + 1; r <= bottom - 1; ++r) {
    auto row = static_cast<std::uint8_t>(r);
    ConsoleGotoXY(left, row);
    PutCharRepeat(kFrameInterior, 0x20, width);
    PutCharRepeat(attribute, 0xBA, 1);
    ConsoleGotoXY(right, row);
    PutCharRepeat(attribute, 0xBA, 1);
  }
  CursorRestore();
}

void ShowBox(std::uint8_t row, std::uint8_t attribute, Text body, Text title) {
  body = Cut80(body);
  title = Cut80(title);
  int w = body.size() > title.size() ? static_cast<int>(body.size()) : static_cast<int>(title.size());
  int l = (76 - w) / 2;
  DrawFrame(static_cast<std::uint8_t>(l + 1), row, attribute, static_cast<std::uint8_t>(w + 4), 3);
  CursorHide();
  WriteAt(static_cast<std::uint8_t>(l + 3 + (w - static_cast<int>(title.size())) / 2), row, attribute, title);
  auto bodyRow = static_cast<std::uint8_t>(row + 1);
  ConsoleGotoXY(static_cast<std::uint8_t>(l + 3), bodyRow);
  ConsoleWrite(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  CursorRestore();
  ConsoleGotoXY(static_cast<std::uint8_t>(l + 3), bodyRow);
}
