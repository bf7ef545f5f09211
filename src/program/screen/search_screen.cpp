// The prompt boxes, the phrase in the search field and the gauge box.
#include "program/screen/search_screen.h"

#include <cstdint>

#include "program/screen/gauges.h"
#include "program/state/data_segment.h"

namespace {

constexpr Text kPromptBody = " Enter a phrase to find in memory ";
constexpr Text kFieldBody = "                                                ";  // 48 blanks
constexpr Text kFieldTitle = " Search for: ";
constexpr std::uint8_t kBoxAttr = 0x12;

}  // namespace

void ShowPromptBoxes() {
  ShowBox(5, kBoxAttr, kPromptBody, ProgramTitle);
  ShowBox(8, kBoxAttr, kFieldBody, kFieldTitle);
}

void ShowPrompt() {
  ShowPromptBoxes();
  WriteAt(17, 9, 0x07, Text(reinterpret_cast<const char*>(SearchPhrase.Chars), SearchPhrase.Length));
  CursorHide();
}

void ShowGaugeBox(std::string_view title) {
  ShowBox(11, 0x12, GaugeBackground, title);
  CursorHide();
}
