// Runs of one byte, passed over a word at a time: the zero fill between
// the texts of PIL.K, and fill of any byte within a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pilk {

// The first byte from p that is not b, or end.
inline const std::uint8_t* FirstOther(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t b) {
  constexpr std::ptrdiff_t kBlock = 32;
  const std::uint64_t all = 0x0101010101010101ull * b;
  while (end - p >= kBlock) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    if (((w[0] ^ all) | (w[1] ^ all) | (w[2] ^ all) | (w[3] ^ all)) != 0) break;
    p += kBlock;
  }
  while (p < end && *p == b) ++p;
  return p;
}

}  // namespace pilk
