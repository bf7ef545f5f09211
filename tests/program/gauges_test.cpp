#include "program/screen/gauges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/screen_dump.h"
#include "platform/console.h"
#include "platform/platform_state.h"
#include "program/state/data_segment.h"

namespace {

TEST(HexFormatting, AddressesAndFixedWidths) {
  struct Case {
    FarPtr p;
    const char* text;
  } addresses[] = {{MakeFar(0x0000, 0x0000), "0000"},  {MakeFar(0x0001, 0x0000), "00010"},
                   {MakeFar(0x0010, 0x0000), "00100"}, {MakeFar(0xA000, 0x0000), "A0000"},
                   {MakeFar(0x0000, 0x00FF), "00FF"},  {MakeFar(0xFFFF, 0x0010), "00000"},
                   {MakeFar(0x1A20, 0x00B4), "1A2B4"}};
  for (const auto& c : addresses) EXPECT_EQ(HexAddress(c.p).View(), c.text);
  EXPECT_EQ(HexFixed(0x1F, 1).View(), "F");
  EXPECT_EQ(HexFixed(0x1F, 0).View(), "");
  EXPECT_EQ(HexFixed(0x1F, 4).View(), "001F");
  EXPECT_EQ(HexFixed(0x123, 2).View(), "23");
  EXPECT_EQ(HexFixed(0x123456, 7).View(), "0123456");
  EXPECT_EQ(HexFixed(0xFFFFFFFFu, 8).View(), "FFFFFFFF");
}

class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformReset();
    ResetDataSegment();
    ConsoleOpen();
    LowTop = MakeFar(0xA000, 0);
  }
  // Columns of row 12 that hold the gauge cell.
  static std::string Cells() {
    std::string s;
    for (int c = 1; c <= 80; ++c) s.push_back(ScreenChar(c, 12) == 0x10 ? '>' : '.');
    return s;
  }
};

TEST_F(GaugeTest, LowGaugeExtendsFromWhereTheLastCallEnded) {
  LowGauge(MakeFar(0x1000, 0));  // t = 0x1000 / 0xA000 * 53 = 5.3
  EXPECT_EQ(LowGaugePos, 5);
  EXPECT_EQ(Cells().substr(15, 6), ">>>>>.");  // positions 1-5: columns 16-20
  EXPECT_EQ(ScreenAttr(16, 12), 0x02);
  LowGauge(MakeFar(0x1000, 0));  // same t: nothing drawn
  LowGauge(MakeFar(0x0700, 0));  // smaller t (2.3): nothing drawn, position lowered
  EXPECT_EQ(LowGaugePos, 2);
  EXPECT_EQ(Cells().find('>', 21), std::string::npos);
}

TEST_F(GaugeTest, FirstCallWithTOneDrawsNothing) {
  LowGauge(MakeFar(0x0700, 0));  // t = 2.3: cells 1 and 2
  EXPECT_EQ(Cells().substr(15, 3), ">>.");
  ResetDataSegment();
  LowTop = MakeFar(0xA000, 0);
  PlatformReset();
  ConsoleOpen();
  LowGauge(MakeFar(0x0400, 0));  // t = 1.3: not greater than the start position 1
  EXPECT_EQ(Cells(), std::string(80, '.'));
}

TEST_F(GaugeTest, StartLimitsDifferBetweenLowAndXms) {
  LowGaugePos = 50;
  LowGauge(MakeFar(0xA000, 0));  // t = 53: draws 50-53, columns 65-68
  EXPECT_EQ(Cells().substr(64, 5), ">>>>.");
  EXPECT_EQ(LowGaugePos, 53);
  XmsBlockTable[1] = XmsBlockEntry{7, 1, 0x200000, 0x2003FF};
  PlatformReset();
  ConsoleOpen();
  XmsGaugePos = 50;
  XmsGauge(1, 0x2003FF);  // t = 53, but 50 is past the start limit 49
  EXPECT_EQ(Cells(), std::string(80, '.'));
  EXPECT_EQ(XmsGaugePos, 53);
}

TEST_F(GaugeTest, ZeroDivisorsCountAsAWholeBar) {
  XmsBlockTable[1] = XmsBlockEntry{7, 0, 0x300000, 0x300000};
  XmsGaugePos = 0;
  XmsGauge(1, 0x123);
  EXPECT_EQ(XmsGaugePos, 53);
  EmsHandleTable[0] = EmsHandleEntry{3, 0};
  EmsGaugePos = 0;
  EmsGauge(0, 0);
  EXPECT_EQ(EmsGaugePos, 53);
}

TEST_F(GaugeTest, ContextViewShowsOneHundredAndSixtyBytes) {
  ScanBufferPtr = DataAddress(ScanBuffer);
  for (int i = 0; i < 160; ++i) ScanBuffer[100 + i] = static_cast<std::uint8_t>('A' + i % 26);
  ScanBuffer[100] = 0x7F;
  ScanBuffer[101] = 0x01;
  ScanBuffer[102] = 0x80;
  ScanBuffer[259] = 0x1F;
  ShowPhraseInContext(BufferPosition(100));
  EXPECT_EQ(ScreenRowText(19), std::string(80, ' '));
  EXPECT_EQ(ScreenRowText(24), std::string(80, ' '));
  std::string rule;
  for (int i = 0; i < 80; ++i) rule += "\u2550";
  EXPECT_EQ(ScreenRowText(23), rule);
  std::string title = ScreenRowText(20);
  EXPECT_NE(title.find(" Phrase in context: "), std::string::npos);
  EXPECT_EQ(ScreenAttr(32, 20), 0x02);
  EXPECT_EQ(ScreenChar(1, 21), 0x7F);
  EXPECT_EQ(ScreenChar(2, 21), 0xF9);
  EXPECT_EQ(ScreenChar(3, 21), 0xF9);
  EXPECT_EQ(ScreenChar(4, 21), 'A' + 3);
  EXPECT_EQ(ScreenChar(80, 22), 0xF9);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 24);
}

TEST_F(GaugeTest, ContextViewNearTheBufferEndNeverReadsPastIt) {
  ScanBufferPtr = DataAddress(ScanBuffer);
  std::memset(ScanBuffer, 'q', ScanChunkSize);
  ShowPhraseInContext(BufferPosition(ScanChunkSize - 10));
  EXPECT_EQ(ScreenChar(10, 21), 'q');
  EXPECT_EQ(ScreenChar(11, 21), 0xF9);  // the terminating byte
  EXPECT_EQ(ScreenChar(80, 22), 0xF9);
}

}  // namespace
