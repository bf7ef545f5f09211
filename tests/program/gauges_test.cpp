#include "program/screen/gauges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// The gauges' measure as it was computed in double precision: the quotient
// rounded, times 53.0 rounded, truncated.
std::int64_t DoubleCells(double dividend, double divisor) {
  const double q = dividend / divisor;
  return static_cast<std::int64_t>(q * 53.0);
}

// Every position of the low gauge: each segment over each conventional
// memory size a machine can have (1 to 1023 KB).
TEST(GaugeCells, AreTheDoubleMeasureForEveryLowMemoryPosition) {
  std::uint64_t differ = 0;
  for (std::uint32_t kb = 1; kb <= 1023; ++kb) {
    const auto top = static_cast<std::uint16_t>(kb * 64);
    for (std::uint32_t segment = 0; segment <= 0xFFFF; ++segment) {
      if (GaugeCells(segment, top) != DoubleCells(static_cast<double>(segment), static_cast<double>(top))) {
        if (++differ < 5) ADD_FAILURE() << std::hex << segment << " / " << top;
      }
    }
  }
  EXPECT_EQ(differ, 0u);
}

// Where 53 x dividend / divisor is a whole number k, the double measure can
// fall one short of it: every such k up to 2^22, as k / 53 and as the same
// quotient over other divisors.
TEST(GaugeCells, AreTheDoubleMeasureWhereTheProductIsWhole) {
  std::uint64_t differ = 0;
  std::uint64_t short_ = 0;
  for (std::int64_t k = 1; k <= (1 << 22); ++k) {
    const std::int64_t expected = DoubleCells(static_cast<double>(k), 53.0);
    if (expected != k) ++short_;
    if (GaugeCells(k, 53) != expected) {
      if (++differ < 5) ADD_FAILURE() << k << " / 53";
    }
    const std::int64_t times = 1 + k % 97;
    if (k * times <= 0x7FFFFFFF && GaugeCells(k * times, static_cast<std::uint32_t>(53 * times)) != expected) {
      if (++differ < 5) ADD_FAILURE() << k * times << " / " << 53 * times;
    }
    if (GaugeCells(-k, 53) != DoubleCells(static_cast<double>(-k), 53.0)) {
      if (++differ < 5) ADD_FAILURE() << -k << " / 53";
    }
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(short_, 0u);  // the cases that need more than a division are met
}

// The EMS gauge's pages and the XMS gauge's signed distances over 32-bit
// block sizes: every page of handles of chosen sizes, and random distances,
// whole products among them.
TEST(GaugeCells, AreTheDoubleMeasureForPagesAndBlockDistances) {
  std::uint64_t differ = 0;
  auto check = [&differ](std::int64_t dividend, std::uint32_t divisor) {
    if (GaugeCells(dividend, divisor) != DoubleCells(static_cast<double>(dividend), static_cast<double>(divisor))) {
      if (++differ < 5) ADD_FAILURE() << dividend << " / " << divisor;
    }
  };
  std::mt19937 random(23);
  std::vector<std::uint32_t> handles = {1, 2, 3, 52, 53, 54, 106, 159, 1024, 2809, 4096, 0x7FFF, 0xFFFE, 0xFFFF};
  for (int i = 0; i < 150; ++i) handles.push_back(static_cast<std::uint32_t>(1 + random() % 0xFFFF));
  for (std::uint32_t pages : handles)
    for (std::int64_t page = 0; page <= 0xFFFF; ++page) check(page, pages);
  for (int i = 0; i < 4000000; ++i) {
    const auto dividend = static_cast<std::int32_t>(random());
    auto divisor = static_cast<std::uint32_t>(random());
    if (divisor == 0) divisor = 1;
    check(dividend, divisor);
    // A whole product: dividend = k x g over the divisor 53 g.
    const auto g = static_cast<std::uint32_t>(1 + random() % 81000000);  // 53 g stays 32-bit
    const std::int64_t k = random() % (0x7FFFFFFF / g + 1);
    check(k * g, 53 * g);
    check(-k * g, 53 * g);
  }
  for (std::int64_t dividend :
       {std::int64_t{-0x80000000LL}, std::int64_t{0x7FFFFFFF}, std::int64_t{0}, std::int64_t{-1}})
    for (std::uint32_t divisor : {1u, 2u, 53u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) check(dividend, divisor);
  EXPECT_EQ(differ, 0u);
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
