#include "memory/xms_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "driver/data_segment.h"

namespace {

TEST(XmsChunkLength, FullChunkOrTheEvenRestOfTheBlock) {
  ResetDataSegment();
  XmsBlockTable[1] = {0x0001, 64, 0x200000, 0x200000 + 64 * 1024 - 1};
  XmsBlockTable[2] = {0x0002, 0, 0x300000, 0x300000};  // 0 KB
  const LinearAddress last = XmsBlockTable[1].LastAddress;
  struct Case {
    std::uint8_t index;
    LinearAddress position;
    std::uint16_t length;
  } cases[] = {
      {1, 0x200000, 16380},
      {1, last - 16379, 16380},  // 16,380 bytes left
      {1, last - 16378, 16378},  // 16,379 left
      {1, last - 16377, 16378},  // 16,378 left
      {1, last - 2, 2},          // 3 left
      {1, last, 0},              // 1 left
      {1, last + 1, 0},          // none left
      {1, last + 5000, 0},       // past the block
      {2, 0x300000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmsChunkLength(c.position, c.index), c.length) << "entry " << int(c.index) << " at " << std::hex << c.position;
  }
}

TEST(XmsChunkLength, BlockEndingAtTheTopOfTheAddressSpace) {
  ResetDataSegment();
  XmsBlockTable[1] = {0x0001, 64, 0xFFFF0000u, 0xFFFFFFFFu};
  EXPECT_EQ(XmsChunkLength(0xFFFF0000u, 1), 16380);
  EXPECT_EQ(XmsChunkLength(0xFFFFF000u, 1), 4096);
  EXPECT_EQ(XmsChunkLength(0xFFFFFFFFu, 1), 0);
}

TEST(ReplaceNulBytes, MarksZeroBytesAndLeavesTheRest) {
  ResetDataSegment();
  ScanBufferPtr = DataAddress(ScanBuffer);
  for (std::size_t i = 0; i < ScanChunkSize; ++i) ScanBuffer[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i);
  DS.ScanBufferEnd = 0;
  ReplaceNulBytes(ScanBufferPtr);
  for (std::size_t i = 0; i < ScanChunkSize; ++i) {
    std::uint8_t was = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i);
    ASSERT_EQ(ScanBuffer[i], was == 0 ? 0x01 : was) << i;
  }
  EXPECT_EQ(DS.ScanBufferEnd, 0) << "the terminating byte is not part of the buffer";
}

TEST(ReplaceNulBytes, BufferNamedThroughAnotherSegmentSplit) {
  ResetDataSegment();
  FarPtr p = DataAddress(ScanBuffer);
  FarPtr other = MakeFar(static_cast<std::uint16_t>(p.Segment + p.Offset / 16), static_cast<std::uint16_t>(p.Offset % 16));
  std::fill(std::begin(ScanBuffer), std::end(ScanBuffer), 0);
  ReplaceNulBytes(other);
  EXPECT_EQ(ScanBuffer[0], 0x01);
  EXPECT_EQ(ScanBuffer[ScanChunkSize - 1], 0x01);
  EXPECT_EQ(DS.ScanBufferEnd, 0);
}

}  // namespace
