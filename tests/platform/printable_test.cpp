// Text made safe to print: controls and bytes that are no UTF-8 escaped,
// printable UTF-8 kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/printable.h"

namespace {

// Runs Printable over a table of inputs and compares each result byte for byte. A refused byte
// turns into a backslash, an x and two upper-case hex digits, and a refused sequence is escaped
// byte by byte, so the two bytes C2 9B become eight characters. A backslash already in the text
// stays single, as in C:\DOS, so the output cannot be turned back into the input without doubt.
TEST(PrintableTest, EscapesWhatCouldDriveATerminalAndKeepsPrintableText) {
  const struct {
    const char* name;
    // A std::string with an explicit length of 6 carries the NUL case whole; a char pointer would
    // end at the zero byte.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "office PC (C:\\DOS)", "office PC (C:\\DOS)"},
      {"empty", "", ""},
      {"accents and CJK", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"four-byte", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"NBSP kept", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"title sequence", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"clipboard", "\x1B]52;c;SGk=\x1B\\", "\\x1B]52;c;SGk=\\x1B\\"},
      {"alternate screen", "\x1B[?1049h", "\\x1B[?1049h"},
      {"NUL, tab, newline", std::string("a\0b\tc\n", 6), "a\\x00b\\x09c\\x0A"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"C1 CSI",
       "\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},
      {"C1 first and last", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      {"raw C1 byte",
       "\x9B"
       "2J",
       "\\x9B2J"},
      {"lone bytes", "\xFF\xFE", "\\xFF\\xFE"},
      {"cut short", "\xE6\x97", "\\xE6\\x97"},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"lead then ASCII", "\xC3(", "\\xC3("},
  };
  for (const auto& c : cases) EXPECT_EQ(pilk::Printable(c.text), c.shown) << c.name;
}

}  // namespace
