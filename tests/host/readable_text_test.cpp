// A record's text made readable in UTF-8: fill and control bytes dropped,
// the glyphs of code page 437, the text trimmed to its stretches of text;
// the same given in pieces as whole (against a reference that holds the
// whole text), in bounded memory whatever the text's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/readable_text.h"
#include "support/byte_span.h"
#include "support/readable_cuts.h"

namespace {

using pilk::TextEncoding;
using pilk_test::Span;

std::string Utf8(const std::string& text, std::size_t bound = pilk::HeldBetweenTexts) {
  return pilk::ReadableText(Span(text), TextEncoding::Utf8, bound);
}

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
std::string Fill(std::size_t n, char b) { return std::string(n, b); }
std::string Repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}
// Bytes that are no text and repeat no byte: ╬░, 6 bytes of UTF-8 a pair.
std::string Soup(std::size_t pairs) { return Repeated("\xCE\xB0", pairs); }
std::string SoupUtf8(std::size_t pairs) { return Repeated("╬░", pairs); }

struct Case {
  const char* Name;
  std::string Text;
  std::string Want;
};

TEST(ReadableText, Utf8GivesTheTextAloneAsThePcShowedIt) {
  const std::string letter = "Dear Ann,\r\nthe roses are out.\r\nLove, Tom\r\n";
  const std::string unix = "Dear Ann,\nthe roses are out.\nLove, Tom\n";
  const Case cases[] = {
      {"nothing", "", ""},
      {"zeros only", Zeros(100), ""},
      {"0xCC only", Fill(100, '\xCC'), ""},
      {"too short to read as text", "Hi Ann", ""},
      {"white space alone is no text", "          \r\n\t\t        ", ""},
      // Saved from cleared memory: the fill before and after goes.
      {"zero-filled", Zeros(40) + letter + Zeros(100000), unix},
      {"0xCC-filled", Fill(40, '\xCC') + letter + Fill(100000, '\xCC'), unix},
      {"0xCC before, fewer than 16", Fill(5, '\xCC') + letter + Fill(3, '\xCC'), unix},
      {"0xFF-filled", Fill(20, '\xFF') + letter + Fill(20, '\xFF'), unix},
      {"a few bytes of no text at the top", "\x12\xCE\xB2" + letter, unix},
      {"a short word among the fill", Fill(30, '\xCC') + "ab" + Zeros(30) + letter + "\xCExy" + Fill(30, '\xCC'), unix},
      {"line breaks before the first line", "\r\n\r\n\x0C" + letter, unix},
      // Code page 437 as UTF-8.
      {"letters",
       "Gr\x81\xE1"
       "e aus K\x94ln, caf\x82 cr\x8Ame",
       "Grüße aus Köln, café crème\n"},
      {"a box between the lines",
       "Dear Ann,\r\n\xC9\xCD\xCD\xCD\xBB\r\n\xBA Menu of the day \xBA\r\n\xC8\xCD\xCD\xCD\xBC\r\nLove, Tom",
       "Dear Ann,\n╔═══╗\n║ Menu of the day ║\n╚═══╝\nLove, Tom\n"},
      {"signs",
       "It costs \x9C"
       "5 or \x9D"
       "800, \xAB of it at 20\xF8"
       "C\x0D\x0A",
       "It costs £5 or ¥800, ½ of it at 20°C\n"},
      {"Greek and mathematics are text", "Dear Ann,\xCE\xE0\xE1\xE6\xF1\xF6\xFB\xFD\xFE", "Dear Ann,╬αßµ±÷√²■\n"},
      {"box glyphs are not", "Dear Ann,\xCE\xB0\xB1\xB2\xC4\xCD\xBA\xDB\xDF\xCE", "Dear Ann,\n"},
      // Runs of one byte: 16 or more are fill, as long runs of zeros are.
      {"15 zeros are dropped", "Hello there" + Zeros(15) + "world peace", "Hello thereworld peace\n"},
      {"16 zeros are a line break", "Hello there" + Zeros(16) + "world peace", "Hello there\nworld peace\n"},
      {"15 box glyphs are kept", "first line" + Fill(15, '\xCD') + "second line",
       "first line" + Repeated("═", 15) + "second line\n"},
      {"16 box glyphs are a line break", "first line" + Fill(16, '\xCD') + "second line", "first line\nsecond line\n"},
      {"16 control bytes are a line break", "first line" + Fill(16, '\x01') + "second line",
       "first line\nsecond line\n"},
      {"no line break right after one", "first line\r\n" + Fill(300, '\xCC') + "second line",
       "first line\nsecond line\n"},
      {"runs of printable characters are text", "Name:" + Fill(20, ' ') + "Ann\r\n" + Fill(20, '='),
       "Name:" + Fill(20, ' ') + "Ann\n" + Fill(20, '=') + "\n"},
      {"runs of tabs are text", "a\t" + Fill(20, '\t') + "b and more", "a\t" + Fill(20, '\t') + "b and more\n"},
      {"16-bit characters", std::string("H\0e\0l\0l\0o\0 \0A\0n\0n\0", 18), "Hello Ann\n"},
      // Control bytes other than tab, line feed, carriage return and form
      // feed are dropped.
      {"control bytes", "Dear Ann, \x1B]0;pwned\x07 and\x01\x02 more\x7F text\tok\x0Cpage two\x1A",
       "Dear Ann, ]0;pwned and more text\tok\x0Cpage two\n"},
      {"a vertical tab is white space not written",
       "\xCE"
       "abc\x0B"
       "defg\xCE",
       "abcdefg\n"},
      {"a control byte within a line end", "one line\r\x01\nand the second", "one line\nand the second\n"},
      // Line ends as in the bytes' own form.
      {"line ends", "one\r\ntwo\rthree\n\rfour", "one\ntwo\nthree\n\nfour\n"},
      {"a carriage return before fill", "the first line\r" + Zeros(16) + "\nthe next one",
       "the first line\nthe next one\n"},
      // Stretches of text, and what lies between them.
      {"seven characters after the text are not text",
       "Dear Ann, hello\xCE"
       "abcdefg\xCE",
       "Dear Ann, hello\n"},
      {"eight characters after the text are",
       "Dear Ann, hello\xCE"
       "abcdefgh\xCE",
       "Dear Ann, hello╬abcdefgh\n"},
      {"what lies between two texts is kept", "First text." + Soup(3) + "Second text.",
       "First text." + SoupUtf8(3) + "Second text.\n"},
      {"an end of no text goes", "Last text here" + Soup(1000) + "ab" + Zeros(20) + "\xCE", "Last text here\n"},
      {"white space after the text that is no text", "Last text here\xCE" + Fill(20, ' ') + "\xCE", "Last text here\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(c.Text), c.Want) << c.Name;
}

// Between two texts, a stretch of no text longer than the bound is left out
// as a line break, and counted.
TEST(ReadableText, ALongStretchOfNoTextBetweenTextsIsLeftOutAsALineBreak) {
  const std::size_t bound = 60;  // bytes of output: 10 pairs of ╬░
  struct Long {
    const char* Name;
    std::string Text;
    std::string Want;
    std::uint64_t LeftOut;
  };
  const Long cases[] = {
      {"at the bound", "First text." + Soup(10) + "Second text.", "First text." + SoupUtf8(10) + "Second text.\n", 0},
      {"past it", "First text." + Soup(11) + "Second text.", "First text.\nSecond text.\n", 1},
      {"after a line end", "First text.\r\n" + Soup(11) + "Second text.", "First text.\nSecond text.\n", 1},
      {"twice", "One text." + Soup(20) + "Two texts." + Soup(20) + "Three texts.",
       "One text.\nTwo texts.\nThree texts.\n", 2},
      {"at the end, trimmed", "One text." + Soup(20), "One text.\n", 0},
      // The first bound + 1 blanks lie between the texts; the rest are
      // the second text's.
      {"white space alone past the bound", "One text.\xCE" + Fill(70, ' ') + "Two texts.",
       "One text.\n" + Fill(9, ' ') + "Two texts.\n", 1},
  };
  for (const Long& c : cases) {
    pilk::ReadableTextStream stream(TextEncoding::Utf8, bound);
    std::string out;
    stream.Add(Span(c.Text), out);
    stream.Finish(out);
    EXPECT_EQ(out, c.Want) << c.Name;
    EXPECT_EQ(stream.LeftOut(), c.LeftOut) << c.Name;
  }
  // Nothing is left out at the default bound of a short stretch.
  pilk::ReadableTextStream stream(TextEncoding::Utf8);
  std::string out;
  stream.Add(Span("First text." + Soup(1000) + "Second text."), out);
  stream.Finish(out);
  EXPECT_EQ(stream.LeftOut(), 0u);
  EXPECT_EQ(out.size(), 11 + 6000 + 13u);
}

// --- The reference: the whole text at once ----------------------------------------

namespace reference {

bool Ascii(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D; }

enum Kind { kNone, kSpace, kText };
Kind KindOf(std::uint8_t c) {
  if ((c >= 0x21 && c <= 0x7E) || (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xFE)) return kText;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\f') return kSpace;
  return kNone;
}

std::string Glyph(std::uint8_t b) {
  if (b < 0x80) return std::string(1, static_cast<char>(b));
  static const char* const kHigh[128] = {
      "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ",     "Æ", "ô", "ö", "ò",
      "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",     "¿", "⌐", "¬", "½",
      "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜",     "╛", "┐", "└", "┴",
      "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙",     "╘", "╒", "╓", "╫",
      "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ",     "Ω", "δ", "∞", "φ",
      "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};
  return kHigh[b - 0x80];
}

struct Char {
  std::string Glyph;
  Kind Is;
};

std::string Utf8(const std::string& text, std::size_t bound) {
  // Runs of one byte: -1 fill, a line break to come; -2 no text, nothing
  // written (two zeros or more).
  std::vector<int> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::size_t j = i;
    while (j < text.size() && text[j] == text[i]) ++j;
    if (!Ascii(b) && j - i >= pilk::LongRun) {
      tokens.push_back(-1);
    } else if (b == 0) {
      if (j - i > 1) tokens.push_back(-2);
    } else {
      tokens.insert(tokens.end(), j - i, b);
    }
    i = j;
  }
  // Control bytes dropped, line ends made line feeds, glyphs.
  std::vector<Char> chars;
  bool due = false, cr = false, wrote = false;
  char last = 0;
  for (int v : tokens) {
    if (v == -1) due = true;
    const auto b = static_cast<std::uint8_t>(v);
    if (v < 0 || (!Ascii(b) && (b < 0x20 || b == 0x7F))) {
      chars.push_back({"", v == 0x0B ? kSpace : kNone});  // a vertical tab: white space that is not written
      continue;
    }
    if (due && wrote && last != '\n') {
      chars.push_back({"\n", kNone});
      last = '\n';
      cr = false;
    }
    due = false;
    if (b == '\n' && cr) {
      cr = false;
      continue;
    }
    cr = b == '\r';
    const std::uint8_t c = b == '\r' ? '\n' : b;
    last = static_cast<char>(c);
    wrote = true;
    chars.push_back({Glyph(c), KindOf(c)});
  }
  // Stretches of text: [first, last) in chars.
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  for (std::size_t i = 0; i < chars.size();) {
    if (chars[i].Is == kNone) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < chars.size() && chars[j].Is != kNone) ++j;
    // Space alone, more than bound bytes of it, lies between texts.
    std::size_t start = i;
    for (std::size_t k = start, bytes = 0; k < j && chars[k].Is == kSpace; ++k) {
      bytes += chars[k].Glyph.size();
      if (bytes > bound) {
        start = k + 1;
        bytes = 0;
      }
    }
    bool anyText = false;
    for (std::size_t k = start; k < j; ++k) anyText = anyText || chars[k].Is == kText;
    if (anyText && j - start >= pilk::TextStretch) stretches.emplace_back(start, j);
    i = j;
  }
  std::string out;
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    if (s > 0) {
      std::string between;
      for (std::size_t k = stretches[s - 1].second; k < stretches[s].first; ++k) between += chars[k].Glyph;
      if (between.size() <= bound) {
        out += between;
      } else if (out.back() != '\n') {
        out += '\n';
      }
    }
    for (std::size_t k = stretches[s].first; k < stretches[s].second; ++k) out += chars[k].Glyph;
  }
  const std::size_t first = out.find_first_not_of("\n\f");
  out = first == std::string::npos ? "" : out.substr(first);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace reference

// Random texts of the bytes that matter (fill of several bytes around 16,
// text, glyphs, control bytes, line ends, white space), cut anywhere, with
// a small bound so that long stretches between texts occur too.
TEST(ReadableText, PiecesGiveTheWholeTextsFormWhereverTheTextIsCut) {
  std::mt19937 random(24);
  const std::string pieces[] = {"Dear Ann,", "the roses", " ",    "  ",      "\t",   "\r\n", "\r",
                                "\n",        "\x0C",      "ab",   "caf\x82", "\xCD", "\xB0", "\xFF",
                                "\x01",      "\x1B",      "\x7F", "\xE1",    "\xF8", "\xAF", "\x0B"};
  const char fills[] = {'\0', '\xCC', '\xCD', '\x01', ' ', '\xFF'};
  std::size_t leftOut = 0, empty = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int parts = static_cast<int>(random() % 30);
    for (int p = 0; p < parts; ++p) {
      if (random() % 4 == 0) {
        text += std::string(10 + random() % 12, fills[random() % std::size(fills)]);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    const std::size_t bound = round % 2 == 0 ? pilk::HeldBetweenTexts : 1 + random() % 40;
    const std::string want = reference::Utf8(text, bound);
    EXPECT_EQ(Utf8(text, bound), want) << round;
    pilk::ReadableTextStream stream(TextEncoding::Utf8, bound);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::min<std::size_t>(text.size() - at, random() % 7);
      stream.Add(Span(text.substr(at, n)), out);
      at += n;
    }
    stream.Finish(out);
    ASSERT_EQ(out, want) << "round " << round;
    leftOut += stream.LeftOut() > 0 ? 1 : 0;
    empty += want.empty() ? 1 : 0;
  }
  // The texts held every case.
  EXPECT_GT(leftOut, 100u);
  EXPECT_GT(empty, 100u);
  EXPECT_LT(empty, 1500u);
}

// Every cut of the table's texts, and the reference agrees with the table.
TEST(ReadableText, EveryCutOfAShortTextGivesTheSame) {
  const std::string texts[] = {
      Fill(20, '\xCC') + "ab\r\n\r" + Zeros(16) + "\nDear Ann, caf\x82\r\n" + Fill(15, '\xCD') + "\xCE end" +
          Fill(17, '\x01') + "last words\r",
      "\x0C\n  x" + Zeros(3) +
          "seven7\xB0"
          "eight888" +
          Fill(16, '\xFF') + "\t\t\t\t\t\t\t\t\xCE",
  };
  for (const std::string& text : texts) {
    const std::string want = reference::Utf8(text, pilk::HeldBetweenTexts);
    ASSERT_FALSE(want.empty());
    pilk_test::ExpectEveryTwoCutsGive(text, TextEncoding::Utf8, want);
  }
}

// What the stream holds stays bounded: megabytes of fill, of no text
// between texts (written or not), of white space, of text.
TEST(ReadableText, WhatIsHeldStaysBoundedWhateverTheTextsLength) {
  const std::size_t bound = 1000;
  const struct {
    const char* Name;
    std::string Piece;
  } endless[] = {
      {"0xCC", Fill(4096, '\xCC')},
      {"no text", Soup(2048)},
      {"white space", Fill(4096, ' ')},
      {"short words",
       "ab\xCE"
       "cd\xB0"},
      {"text", "the quick brown fox\r\n"},
  };
  for (const auto& e : endless) {
    pilk::ReadableTextStream stream(TextEncoding::Utf8, bound);
    std::string out;
    stream.Add(Span(std::string("A first text.\xCE")), out);
    for (std::size_t total = 0; total < (std::size_t{8} << 20); total += e.Piece.size()) {
      stream.Add(Span(e.Piece), out);
      out.clear();
      ASSERT_LE(stream.Held(), 4 * bound + 128) << e.Name << " after " << total << " bytes";
    }
    stream.Add(Span(std::string("\xCE"
                                "A last text.")),
               out);
    stream.Finish(out);
    EXPECT_LE(stream.Held(), 4 * bound + 128) << e.Name;
    EXPECT_NE(out.find("A last text.\n"), std::string::npos) << e.Name;
  }
}

}  // namespace
