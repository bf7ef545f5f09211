// A fixed-capacity byte string for composing titles and header lines
// without allocation.
#pragma once

#include <cstdint>
#include <string_view>

struct TextBuilder {
  char Bytes[256];
  std::uint8_t Length = 0;
  TextBuilder& Add(std::string_view piece) {
    for (char c : piece) {
      if (Length == 255) break;
      Bytes[Length++] = c;
    }
    return *this;
  }
  std::string_view View() const { return {Bytes, Length}; }
};
