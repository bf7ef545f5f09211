// The text of a record made readable on Linux, piece by piece: what
// `pilk --record-text N` writes. Memory of a fixed size whatever the text's
// length: a record of gigabytes is ordinary, zero-filled memory saving as
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pilk {

// The form of the text: Utf8, the text alone as the PC showed it; Cp437,
// the bytes as saved, only the zero runs and line ends changed.
enum class TextEncoding : std::uint8_t { Utf8, Cp437 };

// A run of one byte repeated this many times or more is fill, no text.
inline constexpr std::size_t LongRun = 16;
// A stretch that reads as text: this many text characters in a row or more.
inline constexpr std::size_t TextStretch = 8;
// What is held, at most, of the output between two stretches of text while
// it is not known whether more text follows.
inline constexpr std::size_t HeldBetweenTexts = std::size_t{64} << 10;

// What a character is to a stretch of text:
// - Text: the printable ASCII characters but the blank, and the glyphs of
//   code page 437 that texts write: its letters and signs (0x80 to 0xAF,
//   Ç to ») and its Greek letters and mathematical signs (0xE0 to 0xFE, α
//   to ■);
// - Space: the blank, tab, line feed, carriage return and form feed, which
//   go on a text but make none alone;
// - None: the rest: the control bytes, the box and shade glyphs (0xB0 to
//   0xDF, among them 0xCC, the fill of freed memory) and the no-break space
//   (0xFF).
enum class TextKind : std::uint8_t { None, Space, Text };
TextKind KindOf(std::uint8_t c);

// Both forms:
// - a run of zero bytes shorter than LongRun is dropped (padding, or the
//   high bytes of 16-bit characters);
// - a longer run becomes one line break, none at the start or the end of
//   the text and none right after a line break;
// - carriage return + line feed becomes a line feed, and so does a lone
//   carriage return;
// - a text that does not end with a line feed gets one.
// Cp437 keeps every other byte as it is. Utf8 also:
// - takes a run of LongRun or more of any one byte that is not printable
//   ASCII, tab, line feed, carriage return or form feed (0xCC, 0xFF, a box
//   glyph) as it takes a long run of zeros;
// - drops the other control bytes (0x01 to 0x1F but those four, and 0x7F);
// - writes each byte from 0x80 up as the UTF-8 of its code page 437 glyph;
// - keeps only what lies from the first stretch that reads as text to the
//   end of the last one, the line breaks before the first dropped;
// - leaves out, as one line break, what lies between two stretches of text
//   when it comes to more than heldBetween bytes of output, and counts it.
// A stretch that reads as text is TextStretch or more characters in a row
// that are Text or Space (KindOf; a carriage return taken as the line feed
// it becomes), at least one of them Text: what `strings -w -n 8` finds,
// with the glyphs that texts use. A row ends at a character that is None,
// at a control byte dropped (but a vertical tab: white space to strings,
// it counts as Space and is dropped), at a run of two or more zero bytes
// and at a long run; a lone zero byte, the high byte of a 16-bit
// character, does not end it. Space alone, more than heldBetween bytes of
// it, lies between texts.
class ReadableTextStream {
 public:
  // heldBetween: the bound of what is held between two texts (a small one
  // for the tests).
  explicit ReadableTextStream(TextEncoding encoding, std::size_t heldBetween = HeldBetweenTexts)
      : encoding_(encoding), heldBetween_(heldBetween) {}
  // Appends to out the readable form of the next piece of the text, as far
  // as it is decided: the pieces' output is that of the whole text, wherever
  // the text is cut.
  void Add(std::span<const std::uint8_t> text, std::string& out);
  // The end of the text: what was held back and is text, and the last line
  // feed where one is missing.
  void Finish(std::string& out);
  // How many stretches between two texts were left out for their length.
  std::uint64_t LeftOut() const { return leftOut_; }
  // Whether any text has been written (Utf8: a stretch that reads as text
  // was found).
  bool Wrote() const { return encoding_ == TextEncoding::Cp437 ? wrote_ : written_; }
  // The room held for what is not decided yet: a few times heldBetween at
  // most, whatever the text's length.
  std::size_t Held() const { return stretch_.capacity() + between_.capacity(); }

 private:
  bool IsRunByte(std::uint8_t b) const;
  void EndRun(std::string& out);
  void Byte(std::uint8_t b, std::string& out);
  void Char(std::uint8_t c, TextKind kind, std::string& out);
  void Hold(std::string_view what);
  void Commit(std::string_view what, std::string& out);

  TextEncoding encoding_;
  std::size_t heldBetween_;
  // The run of one byte being counted (only zeros in Cp437).
  std::uint8_t runByte_ = 0;
  std::uint64_t runLength_ = 0;
  // The line ends.
  bool lineBreakDue_ = false;    // a long run was seen since the last byte kept
  bool carriageReturn_ = false;  // a carriage return seen, its line feed written
  bool wrote_ = false;
  char last_ = 0;  // the last character made, before Utf8's trimming
  // Utf8's trimming.
  bool inText_ = false;     // a stretch of text has been written
  bool inStretch_ = false;  // ... and the characters since are more of it
  // The characters in a row since the last that is no text, while they
  // are not yet a stretch: their count, and whether one of them is Text.
  std::string stretch_;
  std::size_t stretchChars_ = 0;
  bool anyText_ = false;
  std::string between_;          // what lies since the last text written
  bool betweenTooLong_ = false;  // ... came to more than heldBetween_: dropped
  bool written_ = false;
  char lastWritten_ = 0;
  std::uint64_t leftOut_ = 0;
};

// The readable form of a whole text.
std::string ReadableText(std::span<const std::uint8_t> text, TextEncoding encoding,
                         std::size_t heldBetween = HeldBetweenTexts);

}  // namespace pilk
