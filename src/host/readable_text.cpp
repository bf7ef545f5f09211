// A record's text made readable, in three steps over each byte: runs of one
// byte (fill) counted and dropped, line ends made Linux's, and, for UTF-8,
// the glyphs written and the text trimmed to its stretches of text. Each
// step holds only what it has not decided yet: a count for a run, a few
// characters of a stretch that may read as text, and what lies between two
// texts up to a bound.
#include "host/readable_text.h"

#include <array>
#include <string_view>

#include "host/byte_runs.h"
#include "host/cp437.h"

namespace pilk {

namespace {

constexpr std::uint8_t kTab = 0x09, kLineFeed = 0x0A, kVerticalTab = 0x0B, kFormFeed = 0x0C, kCarriageReturn = 0x0D;

// Bytes that are never fill: printable ASCII and the white space of a text.
bool IsTextAscii(std::uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || b == kTab || b == kLineFeed || b == kCarriageReturn || b == kFormFeed;
}

// The control bytes the UTF-8 form drops.
bool IsDroppedControl(std::uint8_t b) { return (b < 0x20 || b == 0x7F) && !IsTextAscii(b); }

// The UTF-8 of each byte's glyph as the UTF-8 form writes it: ASCII as it
// is, 0x80 up as code page 437 shows it, nothing for 0 (no character).
std::string_view GlyphOf(std::uint8_t c) {
  static const auto glyphs = [] {
    std::array<std::string, 256> table;
    for (unsigned b = 1; b < 0x80; ++b) table[b] = std::string(1, static_cast<char>(b));
    for (unsigned b = 0x80; b < 0x100; ++b) AppendUtf8(table[b], Cp437ToUnicode(static_cast<std::uint8_t>(b)));
    return table;
  }();
  return glyphs[c];
}

}  // namespace

TextKind KindOf(std::uint8_t c) {
  if ((c > 0x20 && c < 0x7F) || (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xFE)) return TextKind::Text;
  if (IsTextAscii(c)) return TextKind::Space;
  return TextKind::None;
}

// --- Runs of one byte ---------------------------------------------------------------

bool ReadableTextStream::IsRunByte(std::uint8_t b) const {
  return encoding_ == TextEncoding::Cp437 ? b == 0 : !IsTextAscii(b);
}

void ReadableTextStream::Add(std::span<const std::uint8_t> text, std::string& out) {
  const std::uint8_t* p = text.data();
  const std::uint8_t* const end = p + text.size();
  while (p < end) {
    const std::uint8_t b = *p;
    if (!IsRunByte(b)) {
      EndRun(out);
      Byte(b, out);
      ++p;
      continue;
    }
    if (runLength_ > 0 && b != runByte_) EndRun(out);
    runByte_ = b;
    const std::uint8_t* q = FirstOther(p, end, b);
    runLength_ += static_cast<std::uint64_t>(q - p);
    p = q;
  }
}

// A long run is a line break to come; a short one of zeros is dropped, of
// another byte kept. Both end a stretch of text, but a lone zero (the high
// byte of a 16-bit character).
void ReadableTextStream::EndRun(std::string& out) {
  if (runLength_ == 0) return;
  const std::uint64_t length = runLength_;
  runLength_ = 0;
  if (length >= LongRun) {
    lineBreakDue_ = true;
    Char(0, TextKind::None, out);
    return;
  }
  if (runByte_ == 0) {
    if (length > 1) Char(0, TextKind::None, out);
    return;
  }
  for (std::uint64_t i = 0; i < length; ++i) Byte(runByte_, out);
}

// --- Line ends ----------------------------------------------------------------------

void ReadableTextStream::Byte(std::uint8_t b, std::string& out) {
  if (encoding_ == TextEncoding::Utf8 && IsDroppedControl(b)) {
    // No text, and nothing written; a vertical tab is white space, as
    // strings takes it, but nothing written either.
    Char(0, b == kVerticalTab ? TextKind::Space : TextKind::None, out);
    return;
  }
  // A long run within the text is a line break.
  if (lineBreakDue_) {
    lineBreakDue_ = false;
    if (wrote_ && last_ != '\n') {
      last_ = '\n';
      carriageReturn_ = false;
      Char(kLineFeed, TextKind::None, out);
    }
  }
  if (b == kLineFeed && carriageReturn_) {
    carriageReturn_ = false;  // the line feed of a carriage return + line feed: made already
    return;
  }
  carriageReturn_ = b == kCarriageReturn;
  const std::uint8_t c = b == kCarriageReturn ? kLineFeed : b;
  last_ = static_cast<char>(c);
  wrote_ = true;
  Char(c, KindOf(c), out);
}

// --- The glyphs, and the stretches of text ---------------------------------------------

// c: a byte as the line ends made it, 0 for none (a byte dropped, a run of
// fill); kind: what it is to a stretch of text.
void ReadableTextStream::Char(std::uint8_t c, TextKind kind, std::string& out) {
  if (encoding_ == TextEncoding::Cp437) {
    if (c != 0) out.push_back(static_cast<char>(c));
    return;
  }
  const std::string_view glyph = GlyphOf(c);
  if (kind != TextKind::None) {
    if (inStretch_) {
      Commit(glyph, out);
      return;
    }
    stretch_ += glyph;
    ++stretchChars_;
    anyText_ = anyText_ || kind == TextKind::Text;
    if (stretchChars_ >= TextStretch && anyText_) {
      // A stretch of text: what lies between it and the text before is
      // written too, and nothing before the first.
      if (inText_) {
        if (!betweenTooLong_) {
          Commit(between_, out);
        } else {
          ++leftOut_;
          if (lastWritten_ != '\n') Commit("\n", out);
        }
      }
      Commit(stretch_, out);
      inText_ = inStretch_ = true;
      stretch_.clear();
      between_.clear();
      betweenTooLong_ = false;
    } else if (!anyText_ && stretch_.size() > heldBetween_) {
      // Space alone, and much of it: it lies between texts.
      if (inText_) Hold(stretch_);
      stretch_.clear();
      stretchChars_ = 0;
    }
    return;
  }
  // No text: the characters in a row so far were too few.
  if (!inStretch_ && inText_) Hold(stretch_);
  stretch_.clear();
  stretchChars_ = 0;
  anyText_ = inStretch_ = false;
  if (inText_) Hold(glyph);
}

// Holds what may lie between two texts, up to heldBetween_ bytes.
void ReadableTextStream::Hold(std::string_view what) {
  if (betweenTooLong_) return;
  if (between_.size() + what.size() > heldBetween_) {
    betweenTooLong_ = true;
    std::string().swap(between_);
    return;
  }
  between_ += what;
}

void ReadableTextStream::Commit(std::string_view what, std::string& out) {
  if (!written_) {
    // The text starts at its first line: the line breaks before it go.
    const std::size_t first = what.find_first_not_of("\n\f");
    if (first == std::string_view::npos) return;
    what.remove_prefix(first);
  }
  if (what.empty()) return;
  out += what;
  written_ = true;
  lastWritten_ = what.back();
}

void ReadableTextStream::Finish(std::string& out) {
  EndRun(out);
  if (encoding_ == TextEncoding::Cp437) {
    if (wrote_ && last_ != '\n') {
      out.push_back('\n');
      last_ = '\n';
    }
    return;
  }
  // What follows the last stretch of text is no text.
  std::string().swap(stretch_);
  stretchChars_ = 0;
  anyText_ = inStretch_ = false;
  std::string().swap(between_);
  betweenTooLong_ = false;
  if (written_ && lastWritten_ != '\n') {
    out.push_back('\n');
    lastWritten_ = '\n';
  }
}

std::string ReadableText(std::span<const std::uint8_t> text, TextEncoding encoding, std::size_t heldBetween) {
  std::string out;
  ReadableTextStream stream(encoding, heldBetween);
  stream.Add(text, out);
  stream.Finish(out);
  return out;
}

}  // namespace pilk
