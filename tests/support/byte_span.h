// A string's bytes as the span the readers of bytes take.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pilk_test {

inline std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace pilk_test
