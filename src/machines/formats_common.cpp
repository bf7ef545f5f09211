// Helpers shared by the readers and writers of machine files.
#include "machines/formats_common.h"

#include <algorithm>
#include <cctype>

namespace pilk {

std::string HexString(std::uint64_t value, int digits) {
  static const char* const Digits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), Digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
  return out;
}

std::string HexRange(std::uint64_t first, std::uint64_t end) {
  return "0x" + HexString(first) + "-0x" + HexString(end - 1);
}

bool NameEndsInJson(const std::string& name) {
  static const std::string Suffix = ".json";
  return name.size() >= Suffix.size() &&
         std::equal(Suffix.begin(), Suffix.end(), name.end() - static_cast<std::ptrdiff_t>(Suffix.size()),
                    [](char s, char c) { return s == std::tolower(static_cast<unsigned char>(c)); });
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> XmsFreePieces(const MachineDesc& m) {
  if (m.XmsFree) {
    // As the machine lists them, in address order, pieces that touch joined
    // (as the driver holds them).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> listed;
    for (const XmsFreePiece& p : *m.XmsFree)
      if (p.SizeKB > 0) listed.emplace_back(p.Linear, std::uint64_t{p.Linear} + std::uint64_t{p.SizeKB} * 1024);
    std::sort(listed.begin(), listed.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> free;
    for (const auto& piece : listed) {
      if (!free.empty() && free.back().second >= piece.first) {
        free.back().second = std::max(free.back().second, piece.second);
      } else {
        free.push_back(piece);
      }
    }
    return free;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (const XmsBlockDesc& b : m.XmsBlocks)
    if (b.SizeKB > 0) used.emplace_back(b.Linear, std::uint64_t{b.Linear} + std::uint64_t{b.SizeKB} * 1024);
  std::sort(used.begin(), used.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free;
  std::uint64_t cursor = m.ExtendedStart;
  for (const auto& [first, end] : used) {
    if (first > cursor && cursor < m.ExtendedEnd) free.emplace_back(cursor, std::min(first, m.ExtendedEnd));
    cursor = std::max(cursor, end);
  }
  if (m.ExtendedEnd > cursor) free.emplace_back(cursor, m.ExtendedEnd);
  return free;
}

}  // namespace pilk
