// The terminal's bytes and the keys ncurses recognises, decoded as the PC's
// keys.
#include <gtest/gtest.h>

#include <curses.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/terminal_keys.h"

namespace pilk {

// Failures name the input: its kind, the key's character and scan code or
// the character without a code-page-437 form.
void PrintTo(const TerminalInput& input, std::ostream* out) {
  *out << "{kind " << static_cast<int>(input.What) << ", key " << int{input.Typed.Ascii} << "/" << int{input.Typed.Scan}
       << ", U+" << std::hex << static_cast<unsigned>(input.Character) << std::dec << "}";
}

}  // namespace pilk

namespace {

using pilk::Key;
using pilk::TerminalInput;
namespace keys = pilk::keys;
using Kind = TerminalInput::Kind;

// Leaves What at its default, which therefore has to be the kind for a typed key.
TerminalInput Typed(Key key) {
  TerminalInput input;
  input.Typed = key;
  return input;
}
// The cast keeps codes above 0x7F right where char is signed: '\x81' becomes 0x81, not a negative
// number.
TerminalInput Typed(char c) { return Typed(Key{static_cast<std::uint8_t>(c), 0}); }
TerminalInput Of(Kind kind) {
  TerminalInput input;
  input.What = kind;
  return input;
}
// Such a character is reported, not dropped: the result carries both its code point and its UTF-8
// bytes.
TerminalInput NoForm(char32_t character, const char* glyph) {
  TerminalInput input = Of(Kind::NoCodePage437);
  input.Character = character;
  input.Glyph = glyph;
  return input;
}

TEST(TerminalKeys, BytesThatCameTogether) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<TerminalInput> Want;
  };
  // Each string is what arrived at one time, which is how Esc is told from Alt: Esc with nothing
  // after it is the key, Esc before a character is Alt. Alt keys have character 0 and a scan code,
  // the same for small and capital letters. An Alt combination without a code loses its whole
  // character, so 1B C3 BC 78 leaves only x. CR LF is two Enters here, while a key script makes it
  // one.
  const Case cases[] = {
      {"plain letters", "ab", {Typed('a'), Typed('b')}},
      {"nothing", "", {}},
      {"CR and LF are Enter", "\r\n", {Typed(keys::Enter), Typed(keys::Enter)}},
      {"DEL and BS are Backspace", "\x7f\x08", {Typed(keys::Backspace), Typed(keys::Backspace)}},
      {"Ctrl+C is the break key", "a\x03", {Typed('a'), Of(Kind::Break)}},
      {"Tab and Ctrl+Z with their scan codes", "\t\x1a", {Typed(keys::Tab), Typed(keys::CtrlZ)}},
      {"UTF-8 becomes code page 437", "\xC3\xBC\xE2\x96\xBA", {Typed('\x81'), Typed('\x10')}},
      {"a byte that is no UTF-8 is itself",
       "a\x81"
       "b",
       {Typed('a'), Typed('\x81'), Typed('b')}},
      {"a truncated sequence is its bytes", "\xE2\x96", {Typed('\xE2'), Typed('\x96')}},
      {"a lone Esc is Esc", "\x1b", {Typed(keys::Esc)}},
      {"Alt with letters",
       "\x1bq\x1b"
       "A\x1bm",
       {Typed(Key{0, 0x10}), Typed(Key{0, 0x1E}), Typed(Key{0, 0x32})}},
      {"Alt with digits, minus and equals",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0\x1b-\x1b=",
       {Typed(Key{0, 0x78}), Typed(Key{0, 0x80}), Typed(Key{0, 0x81}), Typed(Key{0, 0x82}), Typed(Key{0, 0x83})}},
      {"Alt with another key gives nothing", "\x1b!x", {Typed('x')}},
      {"Alt with a character of several bytes gives nothing", "\x1b\xC3\xBCx", {Typed('x')}},
      {"Esc at the end of the bytes is Esc", "x\x1b", {Typed('x'), Typed(keys::Esc)}},
      {"a character code page 437 has not",
       "a\xE2\x82\xAC"
       "b",
       {Typed('a'), NoForm(U'\u20AC', "\xE2\x82\xAC"), Typed('b')}},
  };
  // The name is printed on a failure because many of the inputs hold control bytes.
  for (const Case& c : cases) EXPECT_EQ(pilk::DecodeTerminalBytes(c.Bytes), c.Want) << c.Name;
}

TEST(TerminalKeys, KeysNcursesRecognised) {
  struct Case {
    int Code;
    // Empty when the PC has no such key and the input is to be ignored, as for F13 and the mouse;
    // this differs from Resize, which is passed on as an input of its own kind.
    std::optional<TerminalInput> Want;
  };
  // The cursor and editing keys go to the same named keys the scripts use. Shift+Tab has character
  // 0 and scan code 0x0F, which keeps it apart from Tab.
  const Case cases[] = {
      {KEY_UP, Typed(keys::Up)},        {KEY_DOWN, Typed(keys::Down)},   {KEY_LEFT, Typed(keys::Left)},
      {KEY_RIGHT, Typed(keys::Right)},  {KEY_HOME, Typed(keys::Home)},   {KEY_END, Typed(keys::End)},
      {KEY_PPAGE, Typed(keys::PgUp)},   {KEY_NPAGE, Typed(keys::PgDn)},  {KEY_IC, Typed(keys::Ins)},
      {KEY_DC, Typed(keys::Del)},       {KEY_ENTER, Typed(keys::Enter)}, {KEY_BACKSPACE, Typed(keys::Backspace)},
      {KEY_BTAB, Typed(Key{0, 0x0F})},  {KEY_F(1), Typed(Key{0, 0x3B})}, {KEY_F(10), Typed(Key{0, 0x44})},
      {KEY_F(12), Typed(Key{0, 0x86})}, {KEY_RESIZE, Of(Kind::Resize)},  {KEY_F(13), std::nullopt},
      {KEY_MOUSE, std::nullopt},
  };
  // Comparing the optional as a whole also fails when a key is decoded where none is wanted.
  for (const Case& c : cases) EXPECT_EQ(pilk::DecodeCursesKey(c.Code), c.Want) << c.Code;
}

}  // namespace
