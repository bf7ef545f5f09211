// The rows of the text screen as the tests read them: a row of the screen
// the platform holds now, and a row of a screen dump.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform_state.h"

namespace pilk_test {

// The 80 characters of screen row `row` (1-based) as code page 437 bytes.
inline std::string Row(int row) {
  std::string out;
  for (int c = 1; c <= 80; ++c) out.push_back(static_cast<char>(ScreenChar(c, row)));
  return out;
}

// The text row `row` (1-based) of a screen dump.
inline std::string DumpRow(const std::string& dump, int row) {
  std::size_t start = 0;
  for (int r = 1; r < row; ++r) start = dump.find('\n', start) + 1;
  return dump.substr(start, dump.find('\n', start) - start);
}

}  // namespace pilk_test
