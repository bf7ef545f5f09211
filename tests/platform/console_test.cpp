// The console's teletype output, positioning and clearing over the text
// screen, and the video services beneath it.
#include <gtest/gtest.h>

#include <string>

#include "host/screen_dump.h"
#include "platform/console.h"
#include "platform/platform_state.h"
#include "platform/video.h"
#include "support/screen_rows.h"

namespace {

using pilk_test::Row;

class ConsoleTest : public ::testing::Test {
 protected:
  // The reset comes first because ConsoleOpen takes its attribute from the cell under the cursor.
  void SetUp() override {
    PlatformReset();
    ConsoleOpen();
  }
  static void Write(const std::string& s) { ConsoleWrite(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  // Console positions count from 1 with the column first, while the video calls below count from 0
  // with the row first: video (3, 10) is console (11, 4).
  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(ConsoleWhereX(), column);
    EXPECT_EQ(ConsoleWhereY(), row);
  }
};

TEST_F(ConsoleTest, StartsBlankInLightGreyWithVisibleCursorAtTopLeft) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(ScreenChar(c, r), 0x20);
      ASSERT_EQ(ScreenAttr(c, r), 0x07);
    }
  }
  CursorState cursor = VideoReadCursor(0);
  EXPECT_EQ(cursor.Row, 0);
  EXPECT_EQ(cursor.Column, 0);
  EXPECT_EQ(cursor.StartLine, 6);
  EXPECT_EQ(cursor.EndLine, 7);
  EXPECT_EQ(ConsoleAttribute(), 0x07);
}

TEST_F(ConsoleTest, OpenTakesAttributeUnderCursorWithoutBlink) {
  VideoSetCursorPosition(0, 3, 10);
  VideoWriteCharAttr('x', 0x9E, 1);
  ConsoleOpen();
  // Bit 7 is the blink bit and is dropped: 0x9E & 0x7F = 0x1E.
  EXPECT_EQ(ConsoleAttribute(), 0x1E);
  // Taken once: later cells do not change it.
  VideoWriteCharAttr('x', 0x40, 1);
  EXPECT_EQ(ConsoleAttribute(), 0x1E);
  Write("A");
  EXPECT_EQ(ScreenAttr(11, 4), 0x1E);
}

TEST_F(ConsoleTest, WrapsAfterColumn80AtOnce) {
  ConsoleGotoXY(79, 3);
  Write("ab");
  EXPECT_EQ(ScreenChar(79, 3), 'a');
  EXPECT_EQ(ScreenChar(80, 3), 'b');
  // The cursor moves on as soon as column 80 is filled, without waiting for another character.
  ExpectCursor(1, 4);
  Write("c");
  EXPECT_EQ(ScreenChar(1, 4), 'c');
}

TEST_F(ConsoleTest, WritingTheLastCellScrollsTheWholeScreen) {
  VideoSetCursorPosition(0, 0, 0);
  VideoWriteCharAttr('T', 0x4F, 1);  // top row, scrolled away
  ConsoleGotoXY(1, 2);
  Write("second");
  ConsoleGotoXY(80, 25);
  Write("z");
  ExpectCursor(1, 25);
  // Everything moved up one row: the text of row 2 is now in row 1, and the z written at row 25 is
  // in row 24.
  EXPECT_EQ(Row(1).substr(0, 6), "second");
  EXPECT_EQ(ScreenChar(80, 24), 'z');
  EXPECT_EQ(Row(25), std::string(80, ' '));
  // The T in 0x4F stood here, so its attribute would still show had the top row stayed in place.
  EXPECT_EQ(ScreenAttr(1, 1), 0x07);
}

TEST_F(ConsoleTest, NewBottomRowIsBlankInConsoleAttribute) {
  // Only the cell under the cursor gets 0x1F, which ConsoleOpen then adopts. The rest of the
  // screen keeps 0x07, so the new row can be told from the old ones.
  VideoWriteCharAttr(' ', 0x1F, 1);
  ConsoleOpen();
  ConsoleGotoXY(5, 25);
  ConsoleWriteChar(0x0A);
  ExpectCursor(5, 25);
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(ScreenAttr(c, 25), 0x1F) << c;
  EXPECT_EQ(ScreenAttr(1, 24), 0x07);  // the old row 25 moved up as it was
}

TEST_F(ConsoleTest, ControlBytesMoveTheCursor) {
  struct Case {
    const char* Name;
    int Column, Row;
    std::string Bytes;
    int WantColumn, WantRow;
  };
  const Case cases[] = {
      {"backspace", 10, 5, "\b", 9, 5},       {"backspace stops at column 1", 1, 5, "\b\b", 1, 5},
      {"carriage return", 40, 5, "\r", 1, 5}, {"line feed keeps the column", 40, 5, "\n", 40, 6},
      {"CR LF", 40, 5, "\r\n", 1, 6},         {"bell does not move", 40, 5, "\a", 40, 5},
  };
  for (const Case& c : cases) {
    // Each case needs a blank screen and a fresh cursor, since SetUp runs once for the whole loop.
    PlatformReset();
    ConsoleOpen();
    ConsoleGotoXY(static_cast<std::uint8_t>(c.Column), static_cast<std::uint8_t>(c.Row));
    Write(c.Bytes);
    EXPECT_EQ(ConsoleWhereX(), c.WantColumn) << c.Name;
    EXPECT_EQ(ConsoleWhereY(), c.WantRow) << c.Name;
    EXPECT_EQ(Row(c.Row), std::string(80, ' ')) << c.Name << ": a control byte printed a glyph";
  }
}

TEST_F(ConsoleTest, BellSoundsAndEveryOtherByteIsAGlyph) {
  // The length is given as 5 for a, bell, b, escape and tab. The bell leaves no glyph, so with the
  // zero byte that follows five cells are filled and the cursor ends in column 6.
  Write(std::string("a\ab\x1b\t", 5));
  ConsoleWriteChar(0x00);
  EXPECT_EQ(BellCount(), 1);
  EXPECT_EQ(Row(1).substr(0, 5), std::string("ab\x1b\t\0", 5));
  ExpectCursor(6, 1);
}

TEST_F(ConsoleTest, GotoOutsideTheScreenIsIgnored) {
  const std::pair<int, int> outside[] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {255, 255}};
  for (auto [column, row] : outside) {
    // The cursor goes back to a known cell before each bad position, so a move made by one pair
    // cannot hide behind another.
    ConsoleGotoXY(7, 8);
    ConsoleGotoXY(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    ExpectCursor(7, 8);
  }
  // Column 80 and row 25 are the last positions accepted.
  ConsoleGotoXY(80, 25);
  ExpectCursor(80, 25);
}

TEST_F(ConsoleTest, ClearScreenFillsInConsoleAttributeAndHomes) {
  VideoSetCursorPosition(0, 9, 9);
  // The run covers 300 cells in another attribute, so the clear has to replace both glyphs and
  // attributes. Writing does not move the cursor, so the q lands on the run's first cell and gives
  // the console 0x9B without blink, 0x1B.
  VideoWriteCharAttr('#', 0x12, 300);
  VideoWriteCharAttr('q', 0x9B, 1);
  ConsoleOpen();
  ConsoleClearScreen();
  ExpectCursor(1, 1);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(ScreenChar(c, r), 0x20);
      ASSERT_EQ(ScreenAttr(c, r), 0x1B);
    }
  }
}

TEST_F(ConsoleTest, ClearEolClearsToColumn80AndKeepsTheCursor) {
  VideoSetCursorPosition(0, 4, 0);
  VideoWriteCharAttr('#', 0x12, 240);  // rows 5-7
  ConsoleGotoXY(30, 6);
  ConsoleClearEol();
  // The clear includes the cursor's own cell, column 30. Column 29 and the neighbouring rows must
  // keep their glyphs.
  ExpectCursor(30, 6);
  EXPECT_EQ(ScreenChar(29, 6), '#');
  for (int c = 30; c <= 80; ++c) {
    EXPECT_EQ(ScreenChar(c, 6), ' ');
    EXPECT_EQ(ScreenAttr(c, 6), 0x07);
  }
  EXPECT_EQ(ScreenChar(1, 7), '#');
  EXPECT_EQ(ScreenChar(80, 5), '#');
}

TEST_F(ConsoleTest, WriteCharAttrRunsRightWithoutMovingTheCursor) {
  VideoSetCursorPosition(0, 0, 78);
  // Video column 78 is console column 79, so four cells fill columns 79 and 80 of row 1 and
  // columns 1 and 2 of row 2.
  VideoWriteCharAttr(0xCD, 0x12, 4);
  EXPECT_EQ(ScreenChar(79, 1), 0xCD);
  EXPECT_EQ(ScreenChar(80, 1), 0xCD);
  EXPECT_EQ(ScreenChar(1, 2), 0xCD);  // on into the next row, as in video memory
  EXPECT_EQ(ScreenChar(2, 2), 0xCD);
  EXPECT_EQ(ScreenChar(3, 2), 0x20);
  EXPECT_EQ(ScreenAttr(2, 2), 0x12);
  CursorState cursor = VideoReadCursor(0);
  EXPECT_EQ(cursor.Column, 78);
  // At the end of the screen the run stops.
  VideoSetCursorPosition(0, 24, 79);
  // One cell is left on the screen, so 499 of the 500 must be dropped.
  VideoWriteCharAttr('e', 0x07, 500);
  EXPECT_EQ(ScreenChar(80, 25), 'e');
}

TEST_F(ConsoleTest, CursorShapeBit5HidesTheCursorInTheDump) {
  VideoSetCursorShape(0x20, 0x20);
  VideoSetCursorPosition(0, 23, 0);
  std::string dump = ScreenDump();
  // The newlines on both sides make the search match a whole line of the dump. Video row 23
  // appears as 24, after the column.
  EXPECT_NE(dump.find("\ncursor 1 24 hidden\n"), std::string::npos);
  VideoSetCursorShape(6, 7);
  EXPECT_NE(ScreenDump().find("\ncursor 1 24 shown\n"), std::string::npos);
  EXPECT_EQ(VideoReadCursor(0).StartLine, 6);
}

TEST_F(ConsoleTest, ScreenDumpHasGlyphsCursorAndHexAttributes) {
  VideoSetCursorPosition(0, 0, 0);
  VideoWriteCharAttr(0xC9, 0x12, 1);
  VideoSetCursorPosition(0, 0, 1);
  VideoWriteCharAttr(0x10, 0x87, 1);
  ConsoleGotoXY(3, 1);
  std::string dump = ScreenDump();
  // Both glyphs are UTF-8 sequences of three bytes, so the comparison goes by the string's size in
  // bytes and not by 80 columns.
  std::string firstLine = "╔►" + std::string(78, ' ') + "\n";
  ASSERT_EQ(dump.substr(0, firstLine.size()), firstLine);
  std::size_t lines = 0;
  for (char c : dump) lines += c == '\n';
  // 25 rows of glyphs, the cursor line and 25 rows of attributes make 51.
  EXPECT_EQ(lines, 51u);
  std::size_t cursorAt = dump.find("cursor 3 1 shown\n");
  ASSERT_NE(cursorAt, std::string::npos);
  // The cursor line is 17 bytes with its newline. The first attribute row after it has two hex
  // digits for each of 80 cells and a newline, 161 bytes.
  std::string attrs = dump.substr(cursorAt + 17, 161);
  std::string want = "1287";
  for (int i = 0; i < 78; ++i) want += "07";
  EXPECT_EQ(attrs, want + "\n");
  EXPECT_EQ(dump.back(), '\n');
}

}  // namespace
