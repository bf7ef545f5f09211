// The text screen's cells, cursor and damage record.
#include "platform/text_screen.h"

#include <algorithm>

namespace pilk {

namespace {
constexpr std::uint32_t kAllRows = (1u << ScreenRows) - 1;
}

void TextScreen::Reset() {
  cells_.fill(ScreenCell{});
  row_ = 0;
  column_ = 0;
  start_ = 6;
  end_ = 7;
  DamageAll();
}

void TextScreen::Fill(int index, ScreenCell cell, int count) {
  if (index < 0) return;
  int end = std::min(ScreenCells, index + std::max(count, 0));
  for (int i = index; i < end; ++i) Put(i, cell);
}

void TextScreen::ScrollUp(std::uint8_t attr) {
  std::copy(cells_.begin() + ScreenColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - ScreenColumns, cells_.end(), ScreenCell{0x20, attr});
  damage_.Rows = kAllRows;
}

void TextScreen::SetShape(std::uint8_t start, std::uint8_t end) {
  if (start == start_ && end == end_) return;
  start_ = start;
  end_ = end;
  damage_.Cursor = true;
}

TextScreen::Damage TextScreen::TakeDamage() {
  Damage d = damage_;
  damage_ = {};
  return d;
}

void TextScreen::DamageAll() {
  damage_.Rows = kAllRows;
  damage_.Cursor = true;
}

}  // namespace pilk
