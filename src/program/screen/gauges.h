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

// 53 x dividend / divisor truncated towards zero, as the gauges measure
// their position: exactly what the double-precision quotient times 53.0
// gives, computed in integers (|dividend| below 2^32); 53 for divisor 0.
std::int64_t GaugeCells(std::int64_t dividend, std::uint32_t divisor);

void LowGauge(FarPtr position);
void XmsGauge(std::uint8_t index, LinearAddress position);
void EmsGauge(std::uint8_t index, std::uint16_t page);

// The context view: the bytes from position on, two screen rows of them.
inline constexpr int ContextViewBytes = 160;
void ShowPhraseInContext(FarPtr position);
