#include "program/screen/screen_primitives.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/platform_state.h"
#include "platform/video.h"
#include "program/state/data_segment.h"
#include "support/screen_rows.h"

namespace {

using pilk_test::Row;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformReset();
    ResetDataSegment();
    ConsoleOpen();
    CursorSave();
  }
  static std::string Attrs(int row, int from, int to) {
    std::string s;
    char buf[4];
    for (int c = from; c <= to; ++c) {
      std::snprintf(buf, sizeof buf, "%02X", ScreenAttr(c, row));
      s += buf;
    }
    return s;
  }
  static std::string Repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  }
  static bool CursorShown() { return (VideoReadCursor(0).StartLine & 0x20) == 0; }
};

TEST_F(ScreenTest, PhrasePromptCellByCell) {
  ShowBox(5, 0x12, " Enter a phrase to find in memory ", " PILK V3.2 ");
  std::string top = std::string(21, ' ') + "\xC9" + std::string(12, '\xCD') + " PILK V3.2 " + std::string(13, '\xCD') +
                    "\xBB" + std::string(21, ' ');
  std::string middle =
      std::string(21, ' ') + "\xBA " + " Enter a phrase to find in memory " + " \xBA" + std::string(21, ' ');
  std::string bottom = std::string(21, ' ') + "\xC8" + std::string(36, '\xCD') + "\xBC" + std::string(21, ' ');
  EXPECT_EQ(Row(5), top);
  EXPECT_EQ(Row(6), middle);
  EXPECT_EQ(Row(7), bottom);
  EXPECT_EQ(Attrs(5, 22, 59), Repeat("12", 38));
  EXPECT_EQ(Attrs(7, 22, 59), Repeat("12", 38));
  EXPECT_EQ(Attrs(6, 22, 23), "1207");
  EXPECT_EQ(Attrs(6, 24, 57), Repeat("07", 34));
  EXPECT_EQ(Attrs(6, 58, 59), "0712");
  EXPECT_EQ(ConsoleWhereX(), 24);
  EXPECT_EQ(ConsoleWhereY(), 6);
  EXPECT_TRUE(CursorShown());
}

TEST_F(ScreenTest, BoxGeometryOfEveryBox) {
  struct Case {
    std::uint8_t row;
    std::string body, title;
    int frameLeft, frameRight, titleFrom, bodyAt;
  } cases[] = {
      {8, std::string(48, ' '), " Search for: ", 15, 66, 34, 17},
      {11, std::string(57, '.'), std::string(60, '-'), 9, 72, 11, 11},
      {14, "     Is this your text? y/n     ", std::string(31, '-'), 23, 58, 25, 25},
      {14, "  Try a new phrase?  ", " Text not found ", 28, 52, 32, 30},
      {17, "  Recovered text put in file PIL.K  ", " PILK V3.2 ", 21, 60, 35, 23},
  };
  for (const auto& c : cases) {
    PlatformReset();
    ConsoleOpen();
    ShowBox(c.row, 0x12, c.body, c.title);
    std::string top = Row(c.row);
    EXPECT_EQ(top[c.frameLeft - 1], '\xC9') << c.title;
    EXPECT_EQ(top[c.frameRight - 1], '\xBB') << c.title;
    EXPECT_EQ(top.substr(c.titleFrom - 1, c.title.size()), c.title);
    EXPECT_EQ(Row(c.row + 1).substr(c.bodyAt - 1, c.body.size()), c.body);
    EXPECT_EQ(Row(c.row + 2)[c.frameRight - 1], '\xBC');
    EXPECT_EQ(ConsoleWhereX(), c.bodyAt);
    EXPECT_EQ(ConsoleWhereY(), c.row + 1);
  }
}

TEST_F(ScreenTest, EmptyTitleAndEmptyBody) {
  ShowBox(5, 0x12, "", "");
  // W = 0: the frame spans columns 39-42 with an unbroken top border.
  EXPECT_EQ(Row(5).substr(38, 4), "\xC9\xCD\xCD\xBB");
  EXPECT_EQ(Row(6).substr(38, 4), "\xBA  \xBA");
  EXPECT_EQ(Attrs(6, 40, 41), "0707");
}

TEST_F(ScreenTest, FrameInteriorIsBlankInGreyWhateverTheFrameColour) {
  WriteAt(1, 3, 0x4E, std::string(80, 'X'));
  DrawFrame(5, 2, 0x4E, 10, 4);
  for (int r = 3; r <= 4; ++r) {
    EXPECT_EQ(Row(r).substr(4, 10), "\xBA        \xBA");
    EXPECT_EQ(Attrs(r, 6, 13), "0707070707070707");
    EXPECT_EQ(Attrs(r, 5, 5), "4E");
  }
  EXPECT_TRUE(CursorShown());
}

TEST_F(ScreenTest, WriteAtCutsAtEightyAndShowsControlCodesAsGlyphs) {
  std::string text(85, 'a');
  text[79] = 'Z';
  text[80] = 'Q';
  WriteAt(1, 3, 0x07, text);
  EXPECT_EQ(Row(3)[79], 'Z');
  EXPECT_EQ(Row(4), std::string(80, ' '));
  WriteAt(10, 5, 0x07, "\x07");
  EXPECT_EQ(ScreenChar(10, 5), 0x07);
  EXPECT_EQ(BellCount(), 0);
  ShowBox(14, 0x12, "ring\x07", "");
  EXPECT_EQ(BellCount(), 1);
  WriteAt(40, 20, 0x07, "");
  EXPECT_EQ(ConsoleWhereX(), 40);
  EXPECT_EQ(ConsoleWhereY(), 20);
}

TEST_F(ScreenTest, CursorModesHideRestoreAndIgnoreOthers) {
  CursorHide();
  EXPECT_FALSE(CursorShown());
  CursorMode(7);
  EXPECT_FALSE(CursorShown());
  CursorRestore();
  EXPECT_TRUE(CursorShown());
  EXPECT_EQ(VideoReadCursor(0).StartLine, 6);
  EXPECT_EQ(VideoReadCursor(0).EndLine, 7);
}

}  // namespace
