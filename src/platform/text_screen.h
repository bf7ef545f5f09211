// The PC's 80 x 25 text screen on display page 0: cells of character and
// attribute, the cursor's position and shape, and which rows changed since
// the front end last drew them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pilk {

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int ScreenCells = ScreenColumns * ScreenRows;

struct ScreenCell {
  std::uint8_t Char = 0x20;
  std::uint8_t Attr = 0x07;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

// Bit 5 of the cursor's start line switches it off.
inline constexpr std::uint8_t CursorOffBit = 0x20;

class TextScreen {
 public:
  TextScreen() { Reset(); }

  // Blanks in 0x07, cursor visible (lines 6-7) at the top left.
  void Reset();

  // 0-based column and row.
  const ScreenCell& At(int column, int row) const { return cells_[Index(column, row)]; }
  // Inline: teletype output puts every character of a save's echo.
  void Put(int index, ScreenCell cell) {
    if (index < 0 || index >= ScreenCells) return;
    if (cells_[static_cast<std::size_t>(index)] == cell) return;
    cells_[static_cast<std::size_t>(index)] = cell;
    damage_.Rows |= 1u << (index / ScreenColumns);
  }
  // Fills count cells from the 0-based linear index onwards (stops at the
  // end of the screen).
  void Fill(int index, ScreenCell cell, int count);
  // Moves every row up by one; the new bottom row is blank in attr.
  void ScrollUp(std::uint8_t attr);

  std::uint8_t Row() const { return row_; }
  std::uint8_t Column() const { return column_; }
  void SetPosition(std::uint8_t row, std::uint8_t column) {
    if (row == row_ && column == column_) return;
    row_ = row;
    column_ = column;
    damage_.Cursor = true;
  }
  std::uint8_t StartLine() const { return start_; }
  std::uint8_t EndLine() const { return end_; }
  void SetShape(std::uint8_t start, std::uint8_t end);
  bool CursorShown() const { return (start_ & CursorOffBit) == 0; }

  // Damage: rows whose cells changed, and whether the cursor moved or
  // changed its shape, since the last TakeDamage.
  struct Damage {
    std::uint32_t Rows = 0;  // bit r: row r (0-based)
    bool Cursor = false;
    bool Any() const { return Rows != 0 || Cursor; }
  };
  Damage TakeDamage();
  bool Damaged() const { return damage_.Any(); }
  void DamageAll();

  static int Index(int column, int row) { return row * ScreenColumns + column; }

 private:
  std::array<ScreenCell, ScreenCells> cells_{};
  std::uint8_t row_ = 0;
  std::uint8_t column_ = 0;
  std::uint8_t start_ = 6;
  std::uint8_t end_ = 7;
  Damage damage_;
};

// The one screen of the platform (inline: every character written reaches it).
inline TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

}  // namespace pilk
