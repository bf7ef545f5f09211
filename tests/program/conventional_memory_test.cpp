#include "program/memory/conventional_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "machines/machines.h"
#include "platform/machine.h"
#include "program/state/data_segment.h"
#include "support/program_data.h"
#include "support/test_machine.h"

namespace {

using testing_machine::BlankImage;
using testing_machine::LowOnlyMachine;
using testing_machine::Put;

// CompareAddress goes by linear address: 1 means the same byte, 0 that the first pointer is lower
// and 2 that it is higher. 0x1234:0x0010 and 0x1235:0x0000 are both 0x12350, hence 1.
TEST(ConventionalMemory, LinearAddressesAndTheirOrder) {
  EXPECT_EQ(LinearOf(MakeFar(0xFFFF, 0xFFFF)), 0x10FFEFu);
  EXPECT_EQ(LinearOf(MakeFar(0x0010, 0x0000)), 0x00100u);
  EXPECT_EQ(CompareAddress(MakeFar(0x0000, 0x0100), MakeFar(0x0010, 0x0000)), 1);
  EXPECT_EQ(CompareAddress(MakeFar(0x1234, 0x0010), MakeFar(0x1235, 0x0000)), 1);
  EXPECT_EQ(CompareAddress(MakeFar(0x1234, 0x000F), MakeFar(0x1235, 0x0000)), 0);
  EXPECT_EQ(CompareAddress(MakeFar(0x1235, 0x0001), MakeFar(0x1234, 0x0010)), 2);
}

// A step at the edge of a segment changes the split so that the offset never becomes 0. Forward
// from 0x1234:0xFFFF, linear 0x2233F, gives 0x1235:0xFFF0, which is 0x22340.
TEST(ConventionalMemory, StepsForwardAndBack) {
  struct Case {
    FarPtr from;
    bool forward;
    FarPtr to;
  } cases[] = {
      {MakeFar(0x1234, 0xFFFF), true, MakeFar(0x1235, 0xFFF0)},
      {MakeFar(0x1234, 0xFFFE), true, MakeFar(0x1234, 0xFFFF)},
      {MakeFar(0xFFFF, 0xFFFF), true, MakeFar(0x0000, 0xFFF0)},
      {MakeFar(0x1234, 0x0002), false, MakeFar(0x1234, 0x0001)},
      {MakeFar(0x1234, 0x0001), false, MakeFar(0x1233, 0x0010)},
      {MakeFar(0x1234, 0x0000), false, MakeFar(0x1233, 0x000F)},
  };
  for (const auto& c : cases) {
    FarPtr p = c.from;
    if (c.forward)
      StepForward(p);
    else
      StepBack(p);
    EXPECT_EQ(p, c.to) << std::hex << c.from.Segment << ":" << c.from.Offset;
    EXPECT_NE(p.Offset, 0);
  }
}

// A move by a count lands where that many single steps land, in the same
// form: across the first carry into the segment (forward) or the first
// step below offset 1 (back), and far beyond it.
TEST(ConventionalMemory, StepsByACountAreThatManySteps) {
  const FarPtr starts[] = {MakeFar(0x0010, 0x0000), MakeFar(0x1234, 0xFFF0), MakeFar(0x1234, 0xFFFF),
                           MakeFar(0x53FB, 0xE2C1), MakeFar(0x9000, 0x0001), MakeFar(0x9000, 0x0000),
                           MakeFar(0x9000, 0x0002), MakeFar(0x0100, 0x8000), MakeFar(0x0000, 0x0400)};
  const std::uint32_t counts[] = {0, 1, 2, 15, 16, 17, 0xE, 0x1000, 0x3FFC, 0x10000, 0x23457};
  for (FarPtr start : starts) {
    for (std::uint32_t count : counts) {
      SCOPED_TRACE(::testing::Message() << std::hex << start.Segment << ":" << start.Offset << " by " << count);
      FarPtr stepped = start;
      for (std::uint32_t i = 0; i < count; ++i) StepForward(stepped);
      FarPtr moved = start;
      StepForwardBy(moved, count);
      EXPECT_EQ(moved, stepped) << "forward";
      if (LinearOf(start) < count + 1) continue;  // the walk back stops at linear 1
      stepped = start;
      for (std::uint32_t i = 0; i < count; ++i) StepBack(stepped);
      moved = start;
      StepBackBy(moved, count);
      EXPECT_EQ(moved, stepped) << "back";
    }
  }
}

TEST(ConventionalMemory, ChunkFrameMoves) {
  ResetDataSegment();
  std::strcpy(reinterpret_cast<char*>(PhraseZ), "0123456789");  // L = 10
  FarPtr p = MakeFar(0x2000, 0xC002);
  AdvanceLowChunk(p);
  EXPECT_EQ(p, MakeFar(0x2000, 0xC002));
  p = MakeFar(0x2000, 0xC003);
  // The move adds 0x3FF to the segment and takes 0x4000 + L from the offset: 0xC003 - 0x400A =
  // 0x7FF9. In linear terms the pointer goes back 16 + L bytes, here 26, so neighbouring chunks
  // overlap.
  AdvanceLowChunk(p);
  EXPECT_EQ(p, MakeFar(0x23FF, 0x7FF9));
  // From the start with L = 8: four chunks without a move, then moves.
  std::strcpy(reinterpret_cast<char*>(PhraseZ), "01234567");
  p = MakeFar(0x0010, 0x0000);
  FarPtr starts[6];
  for (auto& s : starts) {
    s = p;
    p.Offset = static_cast<std::uint16_t>(p.Offset + ScanChunkSize);
    AdvanceLowChunk(p);
  }
  EXPECT_EQ(starts[1], MakeFar(0x0010, 0x3FFC));
  EXPECT_EQ(starts[2], MakeFar(0x0010, 0x7FF8));
  EXPECT_EQ(starts[3], MakeFar(0x0010, 0xBFF4));
  EXPECT_EQ(starts[4], MakeFar(0x040F, 0xBFE8));
  EXPECT_EQ(starts[5], MakeFar(0x080E, 0xBFDC));
}

class SeekTopLowTest : public ::testing::Test {
 protected:
  void Install(std::vector<std::uint8_t> image) { pilk::InstallMachine(LowOnlyMachine(std::move(image))); }
};

TEST_F(SeekTopLowTest, TopTakesTheFiveLowBytesBeforeTheText) {
  auto image = BlankImage(0x20000);
  std::memset(image.data() + 0x800, 0x04, 0x800);  // bytes of score 5 up to 0x00FFF
  std::memset(image.data() + 0x1000, 'a', 0x400);  // text from 0x01000
  Install(image);
  FarPtr p = MakeFar(0x0100, 0x0100);
  SeekTopLow(p);
  // The start, 0x1100, is in the text. Going down, the text ends at 0x1000, and five bytes lower
  // is 0x0FFB.
  EXPECT_EQ(p, MakeFar(0x00FF, 0x000B));
  EXPECT_EQ(LinearOf(p), 0x00FFBu);
}

TEST_F(SeekTopLowTest, AHitWhoseWindowFailsGivesTheByteAfterIt) {
  auto image = BlankImage(0x20000);
  std::memset(image.data() + 0x5000, 0x04, 0x100);
  Install(image);
  FarPtr p = MakeFar(0x0500, 0x0010);
  SeekTopLow(p);
  // The start is linear 0x5010, already within the run of 0x04 bytes, so the result is one byte
  // above it.
  EXPECT_EQ(LinearOf(p), 0x5011u);
}

TEST_F(SeekTopLowTest, TextAllTheWayDownStopsAtLinearOne) {
  auto image = BlankImage(0x20000);  // zero bytes score as text
  Install(image);
  FarPtr p = MakeFar(0x0100, 0x0020);
  SeekTopLow(p);
  // The search ends at linear 1 and does not step down to address 0.
  EXPECT_EQ(p, MakeFar(0x0000, 0x0001));
}

}  // namespace

namespace {

// On the demo machine the program's data segment lies in conventional
// memory; its first and last bytes count as outside.
TEST(OwnData, StrictlyBetweenTheFirstAndLastByte) {
  pilk::InstallMachine(pilk::DemoMachine(kProgramDataBytes));
  ResetDataSegment();
  OwnRange range = OwnDataRange();
  ASSERT_LT(LinearOf(range.First), LinearOf(range.Last));
  FarPtr afterFirst = range.First;
  StepForward(afterFirst);
  FarPtr beforeLast = range.Last;
  StepBack(beforeLast);
  EXPECT_FALSE(IsOwnData(range.First));
  EXPECT_FALSE(IsOwnData(range.Last));
  EXPECT_TRUE(IsOwnData(afterFirst));
  EXPECT_TRUE(IsOwnData(beforeLast));
  FarPtr lastPlusOne = range.Last;
  StepForward(lastPlusOne);
  EXPECT_FALSE(IsOwnData(lastPlusOne));
  // The same byte through another segment:offset split.
  FarPtr otherSplit = MakeFar(static_cast<std::uint16_t>(range.First.Segment + 1), 0x0005);
  EXPECT_TRUE(IsOwnData(otherSplit));
  EXPECT_EQ(CompareAddress(otherSplit, MakeFar(range.First.Segment, 0x0015)), 1);
  // The stand-in PC's own memory is its data segment alone.
  const OwnMemory own = OwnMemoryRanges();
  ASSERT_EQ(own.Count, 1u);
  EXPECT_EQ(own.Ranges[0].First, range.First);
  EXPECT_EQ(own.Ranges[0].Last, range.Last);
}

// A capture's footprint counts as the program's own by the same rule: a
// byte strictly between a range's first and last byte, through any split of
// segment and offset. Without one, only the data segment does.
TEST(OwnData, StrictlyInsideACapturesFootprint) {
  pilk::MachineDesc m = LowOnlyMachine(BlankImage(0x110000));
  m.Capture = pilk::CaptureDesc{"", {{0x1910, 0x1A20, "PSP"}, {0x99FF0, 0x9FFF0, "program"}}};
  pilk::InstallMachine(m);
  const struct {
    FarPtr p;
    bool own;
  } cases[] = {
      {MakeFar(0x0191, 0x0000), false},                                    // the PSP range's first byte
      {MakeFar(0x0191, 0x0001), true},  {MakeFar(0x0100, 0x0981), true},   // 0x1981, another split
      {MakeFar(0x01A1, 0x000E), true},  {MakeFar(0x01A1, 0x000F), false},  // its last byte
      {MakeFar(0x01A2, 0x0000), false}, {MakeFar(0x9000, 0xA000), true},   // the program's image
      {MakeFar(0x9FFF, 0x0000), false}, {MakeFar(0x0500, 0x0000), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnData(c.p), c.own) << std::hex << c.p.Segment << ":" << c.p.Offset;

  m.Capture.reset();
  pilk::InstallMachine(m);
  for (const auto& c : cases) EXPECT_FALSE(IsOwnData(c.p)) << std::hex << c.p.Segment << ":" << c.p.Offset;
}

}  // namespace
