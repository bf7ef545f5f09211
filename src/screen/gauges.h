// Progress gauges, hexadecimal formatting and the phrase-in-context view.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/real_mode.h"

// 57 characters: 4 blanks, 51 x 0xB1, 2 blanks.
extern const std::string_view GaugeBackground;

// Upper-case hexadecimal digits with leading zeros, returned by value.
struct HexDigits {
  char Digits[9];
  std::uint8_t Length;
  std::string_view View() const { return {Digits, Length}; }
};
HexDigits HexAddress(FarPtr p);
HexDigits HexFixed(std::uint32_t value, std::uint8_t count);

void LowGauge(FarPtr position);
void XmsGauge(std::uint8_t index, LinearAddress position);
void EmsGauge(std::uint8_t index, std::uint16_t page);

// The context view: the bytes from position on, two screen rows of them.
inline constexpr int ContextViewBytes = 160;
void ShowPhraseInContext(FarPtr position);
