// Code page 437: the 256 glyphs of the PC's character set in Unicode and
// back, and UTF-8 text turned into code-page-437 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pilk {

// The glyph the PC shows for code c (0x00 shows as a blank, 0xFF as a
// no-break space).
char32_t Cp437ToUnicode(std::uint8_t c);
// The code whose glyph is u; characters below 0x80 are their own code.
std::optional<std::uint8_t> UnicodeToCp437(char32_t u);

void AppendUtf8(std::string& out, char32_t u);
// The glyph of code c as UTF-8.
std::string Cp437GlyphUtf8(std::uint8_t c);

// One step of UTF-8 decoding at text[pos]: a well-formed sequence gives its
// code point; any other byte (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, a value past U+10FFFF) is taken alone as
// a raw byte.
struct Utf8Step {
  char32_t Code = 0;  // the code point, or the raw byte's value
  bool Raw = false;   // true: Code is a byte that is not valid UTF-8
  std::size_t Length = 1;
};
Utf8Step DecodeUtf8(std::string_view text, std::size_t pos);

// Turns UTF-8 text into code page 437: characters below 0x80 and bytes that
// are not valid UTF-8 stay as they are, every other character becomes its
// code. Returns the first character code page 437 cannot hold, if any (out
// then holds the text converted up to it).
std::optional<char32_t> Utf8ToCp437(std::string_view text, std::string& out);

// "U+20AC" for the messages that name a character.
std::string CodePointName(char32_t u);

}  // namespace pilk
