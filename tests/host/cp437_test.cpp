// Code page 437 glyphs and the UTF-8 conversions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/cp437.h"

namespace {

TEST(Cp437, EveryCodeHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  for (int c = 1; c < 256; ++c) {
    char32_t u = pilk::Cp437ToUnicode(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(seen.insert(u).second) << "glyph of " << c << " repeated";
    std::optional<std::uint8_t> back = pilk::UnicodeToCp437(u);
    ASSERT_TRUE(back.has_value()) << c;
    EXPECT_EQ(*back, c);
  }
  EXPECT_EQ(pilk::Cp437ToUnicode(0x00), U' ');
}

TEST(Cp437, GlyphsThePromptsUse) {
  struct Case {
    std::uint8_t Code;
    const char* Utf8;
  };
  const Case cases[] = {{0xC9, "╔"}, {0xBB, "╗"}, {0xC8, "╚"}, {0xBC, "╝"},      {0xCD, "═"},
                        {0xBA, "║"}, {0xB1, "▒"}, {0x10, "►"}, {0xF9, "∙"},      {0x07, "•"},
                        {0x7F, "⌂"}, {0x81, "ü"}, {0xE1, "ß"}, {0xFF, "\u00A0"}, {0x41, "A"}};
  for (const Case& c : cases) EXPECT_EQ(pilk::Cp437GlyphUtf8(c.Code), c.Utf8) << int(c.Code);
}

TEST(Cp437, Utf8TextBecomesCodePage437) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
  };
  const Case cases[] = {
      {"ascii", "hello world", "hello world"},
      {"umlaut",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\x81\xE1"
       "e"},
      {"box drawing", "\xE2\x95\x94\xE2\x95\x90", "\xC9\xCD"},
      {"lone continuation byte kept",
       "a\x80"
       "b",
       "a\x80"
       "b"},
      {"byte 0xFF kept", "\xFF", "\xFF"},
      {"truncated sequence kept byte by byte", "\xE2\x82", "\xE2\x82"},
      {"overlong NUL kept", "\xC0\x80", "\xC0\x80"},
      {"surrogate kept", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"past U+10FFFF kept", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"control characters as they are", std::string("\x01\t\x7F", 3), std::string("\x01\t\x7F", 3)},
      {"greek beta as sharp s", "\xCE\xB2", "\xE1"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(pilk::Utf8ToCp437(c.In, out), std::nullopt) << c.Name;
    EXPECT_EQ(out, c.Out) << c.Name;
  }
}

TEST(Cp437, CharacterWithoutACodeIsNamed) {
  std::string out;
  EXPECT_EQ(pilk::Utf8ToCp437("ab\xE2\x82\xAC"
                              "cd",
                              out),
            U'\u20AC');
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(pilk::Utf8ToCp437("\xF0\x9F\x98\x80", out), U'\U0001F600');
  EXPECT_EQ(pilk::CodePointName(0x20AC), "U+20AC");
  EXPECT_EQ(pilk::CodePointName(0x1F600), "U+1F600");
}

}  // namespace
