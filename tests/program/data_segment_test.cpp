#include "program/state/data_segment.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(DataSegment, ResetZeroesStateAndStartsGaugesAtOne) {
  DS.MessageRow = 14;
  DS.ScanBuffer[100] = 7;
  ResetDataSegment();
  EXPECT_EQ(MessageRow, 0);
  EXPECT_EQ(ScanBuffer[100], 0);
  EXPECT_EQ(LowGaugePos, 1);
  EXPECT_EQ(XmsGaugePos, 1);
  EXPECT_EQ(EmsGaugePos, 1);
}

TEST(DataSegment, FitsOneRealModeSegmentWithTheBufferLast) {
  EXPECT_LT(sizeof(DataSegmentLayout), 0x10000u);
  EXPECT_EQ(offsetof(DataSegmentLayout, ScanBufferEnd), offsetof(DataSegmentLayout, ScanBuffer) + ScanChunkSize);
}
