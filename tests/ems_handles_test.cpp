#include "memory/ems_handles.h"

#include <gtest/gtest.h>

#include "driver/data_segment.h"

namespace {

TEST(EmsPositions, AdvanceCarriesIntoTheNextPage) {
  struct Case {
    std::uint16_t amount, page, offset, toPage, toOffset;
  } cases[] = {
      {16376, 0, 16376, 1, 16368},
      {1, 3, 16383, 4, 0},
      {0, 7, 1234, 7, 1234},
      {16380, 2, 16383, 3, 16379},
      {1, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    std::uint16_t page = c.page, offset = c.offset;
    EmsAdvance(c.amount, page, offset);
    EXPECT_EQ(page, c.toPage) << c.amount << " from (" << c.page << ", " << c.offset << ")";
    EXPECT_EQ(offset, c.toOffset) << c.amount << " from (" << c.page << ", " << c.offset << ")";
  }
}

TEST(EmsPositions, StepBackStopsAtTheFirstByteAndCutsTheAmount) {
  struct Case {
    std::uint16_t amount, page, offset, toAmount, toPage, toOffset;
  } cases[] = {
      {1, 4, 0, 1, 3, 16383},
      {16380, 2, 10, 16380, 1, 14},
      {16380, 0, 100, 100, 0, 0},
      {1, 0, 0, 0, 0, 0},
      {100, 5, 100, 100, 5, 0},
      {16380, 1, 0, 16380, 0, 4},
  };
  for (const auto& c : cases) {
    std::uint16_t amount = c.amount, page = c.page, offset = c.offset;
    EmsStepBack(amount, page, offset);
    EXPECT_EQ(amount, c.toAmount) << c.amount << " from (" << c.page << ", " << c.offset << ")";
    EXPECT_EQ(page, c.toPage) << c.amount << " from (" << c.page << ", " << c.offset << ")";
    EXPECT_EQ(offset, c.toOffset) << c.amount << " from (" << c.page << ", " << c.offset << ")";
  }
}

TEST(EmsPositions, ChunkLengthStaysInsideTheHandle) {
  ResetDataSegment();
  EmsHandleTable[0] = {0x00, 0};  // no pages
  EmsHandleTable[1] = {0x03, 1};
  EmsHandleTable[2] = {0x04, 3};
  struct Case {
    std::int16_t index;
    std::uint16_t length, page, offset, result;
  } cases[] = {
      {0, 16380, 0, 0, 0},
      {1, 16380, 0, 0, 16380},
      {1, 16380, 0, 16376, 8},
      {1, 16380, 1, 0, 0},
      {1, 4, 0, 16380, 4},       // a cut length stays as it is when it fits
      {1, 16380, 0, 16380, 4},   // the second chunk of a one-page handle, L = 1
      {2, 16380, 2, 10, 16374},
      {2, 16380, 5, 0, 0},
      {2, 16380, 1, 16383, 16380},
  };
  for (const auto& c : cases) {
    std::uint16_t length = c.length;
    EmsChunkLength(c.index, length, c.page, c.offset);
    EXPECT_EQ(length, c.result) << "entry " << c.index << " at (" << c.page << ", " << c.offset << ")";
  }
}

}  // namespace
