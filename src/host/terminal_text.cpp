// Text made safe for a terminal, piece by piece.
#include "host/terminal_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/printable.h"

namespace pilk {

namespace {

void Show(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const std::size_t kept = std::min(text.find_first_of("\n\t"), text.size());
    out += Printable(text.substr(0, kept));
    if (kept == text.size()) break;
    out += text[kept];
    text.remove_prefix(kept + 1);
  }
}

}  // namespace

void TerminalText::Add(std::string_view text, std::string& out) {
  held_ += text;
  // A byte that is no continuation byte starts whatever Printable takes as
  // one piece; a lead byte among the last three may start a sequence that
  // the next piece ends.
  std::size_t cut = held_.size();
  for (std::size_t k = 1; k <= 3 && k <= held_.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(held_[held_.size() - k]);
    if (b >= 0x80 && b <= 0xBF) continue;
    if (b >= 0xC0) cut = held_.size() - k;
    break;
  }
  Show(std::string_view(held_).substr(0, cut), out);
  held_.erase(0, cut);
}

void TerminalText::Finish(std::string& out) {
  Show(held_, out);
  held_.clear();
}

}  // namespace pilk
