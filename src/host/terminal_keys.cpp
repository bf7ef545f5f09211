// The terminal's keys as the PC's.
#include "host/terminal_keys.h"

#include <curses.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "host/cp437.h"

namespace pilk {

namespace {

TerminalInput Input(TerminalInput::Kind kind) {
  TerminalInput input;
  input.What = kind;
  return input;
}

TerminalInput KeyInput(Key key) {
  TerminalInput input;
  // What keeps its default, Kind::Key, so only the key itself has to be filled in.
  input.Typed = key;
  return input;
}

// Scan codes of Alt with a letter or a digit, as the PC's keyboard gives them.
std::optional<Key> AltKey(unsigned char c) {
  static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  // Scan codes run on along each row, so a row's first code plus the letter's place gives the key:
  // 'd' is at place 2 of the second row, 0x1E + 2 = 0x20.
  static const std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
  const unsigned char lower = static_cast<unsigned char>(std::tolower(c));
  for (int r = 0; r < 3; ++r) {
    // strchr also finds the string's closing zero, so without the test on lower a zero byte would
    // pass for a key just past the first row, 0x10 + 10.
    if (const char* at = std::strchr(kRows[r], lower); at != nullptr && lower != 0)
      return Key{0, static_cast<std::uint8_t>(kRowStart[r] + (at - kRows[r]))};
  }
  // '1' to '9' give 0x78 to 0x80; '0' comes after '9' in this sequence, not before '1', and so has
  // its own line.
  if (c >= '1' && c <= '9') return Key{0, static_cast<std::uint8_t>(0x78 + (c - '1'))};
  if (c == '0') return Key{0, 0x81};
  if (c == '-') return Key{0, 0x82};
  if (c == '=') return Key{0, 0x83};
  return std::nullopt;
}

// The key of a code-page-437 code as the terminal sends it.
TerminalInput CodeInput(std::uint8_t code) {
  switch (code) {
    case '\r':
    // CR and LF count separately: a pair in one batch gives two Enters.
    case '\n': return KeyInput(keys::Enter);
    case 0x7F:
    case 0x08: return KeyInput(keys::Backspace);
    case 0x03: return Input(TerminalInput::Kind::Break);
    default: return KeyInput(KeyForChar(code));
  }
}

}  // namespace

std::vector<TerminalInput> DecodeTerminalBytes(std::string_view bytes) {
  std::vector<TerminalInput> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
    // An Esc at the end of the batch fails this test and is decoded below as a plain key, so the
    // caller must pass bytes that arrived together in one call.
    if (lead == 0x1B && pos + 1 < bytes.size()) {
      const unsigned char next = static_cast<unsigned char>(bytes[pos + 1]);
      if (std::optional<Key> alt = AltKey(next)) out.push_back(KeyInput(*alt));
      // Alt with any other key gives nothing: all of that key's bytes go.
      pos += 1 + DecodeUtf8(bytes, pos + 1).Length;
      continue;
    }
    const Utf8Step step = DecodeUtf8(bytes, pos);
    // Such a byte is already taken as a code-page-437 code and skips the Unicode lookup.
    if (step.Raw) {
      out.push_back(CodeInput(static_cast<std::uint8_t>(step.Code)));
    } else if (std::optional<std::uint8_t> code = UnicodeToCp437(step.Code)) {
      out.push_back(CodeInput(*code));
    } else {
      TerminalInput bad = Input(TerminalInput::Kind::NoCodePage437);
      bad.Character = step.Code;
      bad.Glyph = std::string(bytes.substr(pos, step.Length));
      out.push_back(bad);
    }
    pos += step.Length;
  }
  return out;
}

std::optional<TerminalInput> DecodeCursesKey(int code) {
  switch (code) {
    case KEY_RESIZE: return Input(TerminalInput::Kind::Resize);
    case KEY_BACKSPACE: return KeyInput(keys::Backspace);
    case KEY_ENTER: return KeyInput(keys::Enter);
    case KEY_UP: return KeyInput(keys::Up);
    case KEY_DOWN: return KeyInput(keys::Down);
    case KEY_LEFT: return KeyInput(keys::Left);
    case KEY_RIGHT: return KeyInput(keys::Right);
    case KEY_HOME: return KeyInput(keys::Home);
    case KEY_END: return KeyInput(keys::End);
    case KEY_PPAGE: return KeyInput(keys::PgUp);
    case KEY_NPAGE: return KeyInput(keys::PgDn);
    case KEY_IC: return KeyInput(keys::Ins);
    case KEY_DC: return KeyInput(keys::Del);
    // Shift+Tab has no character, only Tab's scan code.
    case KEY_BTAB: return KeyInput(Key{0, 0x0F});
    default: break;
  }
  // KEY_F is computed from n, so the function keys are tried in turn; those above F12 give
  // nothing.
  for (int n = 1; n <= 12; ++n) {
    if (code == KEY_F(n)) return KeyInput(keys::Function(n));
  }
  return std::nullopt;
}

}  // namespace pilk
