// The code-page-437 glyph table and the UTF-8 conversions built on it.
#include "host/cp437.h"

#include <array>
#include <cstdio>
#include <unordered_map>

namespace pilk {

namespace {

// Glyphs of 0x00-0x1F as the PC draws them (0x00 is blank).
constexpr std::array<char32_t, 32> kLowGlyphs = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                                 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                                 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                                 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Glyphs of 0x80-0xFF.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,   // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,   // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,   // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,   // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,   // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,   // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,   // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,   // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,   // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,   // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,   // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,   // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,   // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,   // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,   // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};  // F8

constexpr char32_t kHouse = 0x2302;  // glyph of 0x7F

const std::unordered_map<char32_t, std::uint8_t>& ReverseTable() {
  static const std::unordered_map<char32_t, std::uint8_t> table = [] {
    std::unordered_map<char32_t, std::uint8_t> t;
    for (unsigned c = 1; c < 0x20; ++c) t.emplace(kLowGlyphs[c], static_cast<std::uint8_t>(c));
    t.emplace(kHouse, std::uint8_t{0x7F});
    for (unsigned c = 0; c < 0x80; ++c) t.emplace(kHighGlyphs[c], static_cast<std::uint8_t>(0x80 + c));
    // Look-alikes that the same glyph stands for on the PC.
    t.emplace(0x03B2, std::uint8_t{0xE1});  // beta
    t.emplace(0x03BC, std::uint8_t{0xE6});  // mu
    t.emplace(0x2126, std::uint8_t{0xEA});  // ohm sign
    t.emplace(0x2211, std::uint8_t{0xE4});  // n-ary sum
    t.emplace(0x2205, std::uint8_t{0xED});  // empty set
    t.emplace(0x2208, std::uint8_t{0xEE});  // element of
    return t;
  }();
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t c) {
  if (c < 0x20) return kLowGlyphs[c];
  if (c == 0x7F) return kHouse;
  if (c < 0x80) return c;
  return kHighGlyphs[c - 0x80u];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t u) {
  if (u < 0x80) return static_cast<std::uint8_t>(u);
  const auto& table = ReverseTable();
  auto it = table.find(u);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t u) {
  auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (u < 0x80) {
    put(u);
  } else if (u < 0x800) {
    put(0xC0 | (u >> 6));
    put(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    put(0xE0 | (u >> 12));
    put(0x80 | ((u >> 6) & 0x3F));
    put(0x80 | (u & 0x3F));
  } else {
    put(0xF0 | (u >> 18));
    put(0x80 | ((u >> 12) & 0x3F));
    put(0x80 | ((u >> 6) & 0x3F));
    put(0x80 | (u & 0x3F));
  }
}

std::string Cp437GlyphUtf8(std::uint8_t c) {
  std::string s;
  AppendUtf8(s, Cp437ToUnicode(c));
  return s;
}

Utf8Step DecodeUtf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(pos);
  Utf8Step raw{lead, true, 1};
  if (lead < 0x80) return {lead, false, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return raw;
  }
  if (pos + length > text.size()) return raw;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return raw;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return raw;
  return {code, false, length};
}

std::optional<char32_t> Utf8ToCp437(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = DecodeUtf8(text, pos);
    pos += step.Length;
    if (step.Raw) {
      out.push_back(static_cast<char>(step.Code));
      continue;
    }
    std::optional<std::uint8_t> c = UnicodeToCp437(step.Code);
    if (!c) return step.Code;
    out.push_back(static_cast<char>(*c));
  }
  return std::nullopt;
}

std::string CodePointName(char32_t u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
  return buf;
}

}  // namespace pilk
