#include "program/driver/xms_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xms_driver.h"
#include "program/driver/search_loop.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"
#include "support/screen_rows.h"

namespace {

using memory_fixture::Fill;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using memory_fixture::SetPhrase;
using memory_fixture::StartOn;
using memory_fixture::XmsMachine;
using pilk_test::Row;
using testing_machine::Put;

constexpr std::uint32_t kKB = 1024;

// Starts the region as the search loop does.
void StartRegion() {
  CurrentRegion = RegionXms;
  XmsIndex = 0;
  HitInBuffer = NullPtr;
}

// What the hit dialogue does with a refused hit.
void Refuse() { XmsCursor = XmsHitLinear + PhraseLength(); }

TEST(XmsPass, PhraseStraddlingTwoChunksIsFoundInTheSecond) {
  auto image = ImageWithExtended(128);
  Fill(image, kExtendedStart, 64 * kKB, 'x');
  Put(image, kExtendedStart + 16376, "STRADDLE");  // bytes 16376-16383: across the first chunk's end
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 64, 0, ""}}));
  SetPhrase("STRADDLE");
  StartRegion();
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsIndex, 1);
  EXPECT_EQ(XmsHitLinear, kExtendedStart + 16376);
  EXPECT_EQ(XmsChunkStart, kExtendedStart + 16372) << "16,380 - L + 1 = 16,373, lowered to even";
  EXPECT_EQ(BufferIndex(HitInBuffer), 4);
  EXPECT_FALSE(RegionDone);
}

TEST(XmsPass, GaugeBoxTitleOfTheBlock) {
  StartOn(XmsMachine(ImageWithExtended(128), {{0x2A40, kExtendedStart, 64, 0, ""}}));
  SetPhrase("absent");
  StartRegion();
  ScanXmsBlocks();
  // Only the reserved block's box is left; its title names its own range.
  const XmsBlockEntry& e = XmsBlockTable[2];
  ASSERT_EQ(+e.Handle, XmsReservedHandle);
  char title[61];
  std::snprintf(title, sizeof title,
                " %07X h \xCD\xCD\xCD\xCD\xCD\xCD XMS Address, Handle %04X \xCD\xCD\xCD\xCD\xCD\xCD %07X h ",
                e.FirstAddress, e.Handle, e.LastAddress);
  ASSERT_EQ(std::string(title).size(), 60u);
  EXPECT_NE(Row(11).find(title), std::string::npos) << Row(11);
  EXPECT_TRUE(RegionDone);
  EXPECT_TRUE(IsNull(HitInBuffer));
}

TEST(XmsPass, EmptyBlockGivesOneEmptyChunkAndTheNextBlockFollows) {
  auto image = ImageWithExtended(128);
  Put(image, kExtendedStart + 100, "needle in the second block");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart + 64 * kKB, 0, 0, "empty"}, {0x2A44, kExtendedStart, 64, 0, ""}}));
  SetPhrase("needle");
  StartRegion();
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsIndex, 2);
  EXPECT_EQ(XmsHitLinear, kExtendedStart + 100);
}

TEST(XmsPass, EmptyReservedBlockEndsTheRegion) {
  // The machine's block takes all extended memory: the reservation is 0 KB.
  auto image = ImageWithExtended(64);
  Fill(image, kExtendedStart, 64 * kKB, 'x');
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 64, 0, ""}}));
  ASSERT_TRUE(XmsReserved);
  ASSERT_EQ(+XmsBlockTable[2].SizeKB, 0);
  SetPhrase("\x01");  // would match the zero fill of the empty chunk
  StartRegion();
  ScanXmsBlocks();
  EXPECT_EQ(XmsIndex, 2);
  EXPECT_EQ(XmsChunkLen, 0);
  EXPECT_TRUE(RegionDone);
  EXPECT_TRUE(IsNull(HitInBuffer));
}

TEST(XmsPass, ReservedBlockAsFirstEntryIsTheOnlyOneSearched) {
  auto image = ImageWithExtended(128);
  Put(image, kExtendedStart + 100, "needle in a later block");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 64, 0, ""}}));
  // The table as a driver with the reserved block's handle lowest lists it.
  XmsBlockEntry block = XmsBlockTable[1];
  XmsBlockTable[1] = XmsBlockTable[2];
  XmsBlockTable[2] = block;
  SetPhrase("needle");
  StartRegion();
  ScanXmsBlocks();
  EXPECT_EQ(XmsIndex, 1);
  EXPECT_TRUE(RegionDone);
  EXPECT_TRUE(IsNull(HitInBuffer));
}

TEST(XmsPass, HitRefusedInTheLastChunkReadsOnThenTheNextBlock) {
  auto image = ImageWithExtended(128);
  Fill(image, kExtendedStart, 2 * kKB, 'x');
  Put(image, kExtendedStart + 100, "needle");
  Put(image, kExtendedStart + 600, "needle");
  Put(image, kExtendedStart + 4 * kKB + 10, "needle");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 1, 0, ""}, {0x2A44, kExtendedStart + 4 * kKB, 1, 0, ""}}));
  SetPhrase("needle");
  StartRegion();
  const LinearAddress want[] = {kExtendedStart + 100, kExtendedStart + 600, kExtendedStart + 4 * kKB + 10};
  for (LinearAddress at : want) {
    ScanXmsBlocks();
    ASSERT_FALSE(IsNull(HitInBuffer));
    EXPECT_EQ(XmsHitLinear, at);
    EXPECT_FALSE(RegionDone);
    Refuse();
  }
  ScanXmsBlocks();
  EXPECT_TRUE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsIndex, 3);
  EXPECT_TRUE(RegionDone) << "the reserved block ends the region";
}

TEST(XmsPass, HitRefusedInTheReservedBlocksLastChunkEndsTheRegionAfterIt) {
  // The reserved block is the free 60 KB behind the machine's 4 KB block;
  // its last chunk starts at offset 49,116 (L = 6).
  const LinearAddress hit = kExtendedStart + 4 * kKB + 49122 + 100;
  auto image = ImageWithExtended(64);
  Fill(image, kExtendedStart, 4 * kKB, 'x');
  Put(image, hit, "needle");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 4, 0, ""}}));
  ASSERT_EQ(+XmsBlockTable[2].SizeKB, 60);
  SetPhrase("needle");
  StartRegion();
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer)) << "a hit in a block's last chunk is kept untested";
  ASSERT_EQ(XmsIndex, 2);
  EXPECT_EQ(XmsHitLinear, hit);
  EXPECT_EQ(XmsChunkStart, kExtendedStart + 4 * kKB + 49122);
  EXPECT_TRUE(RegionDone);
  Refuse();
  ScanXmsBlocks();
  EXPECT_EQ(XmsChunkStart, kExtendedStart + 4 * kKB + 49122) << "unchanged without a hit";
  EXPECT_EQ(XmsChunkLen, 61440 - (49122 + 100 + 6));
  EXPECT_TRUE(RegionDone);
  EXPECT_TRUE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsIndex, 2);
}

TEST(XmsPass, RefusedOneBytePhraseIsNotOfferedAgain) {
  auto image = ImageWithExtended(128);
  Fill(image, kExtendedStart, 2 * kKB, 'x');
  image[kExtendedStart + 200] = 'Z';  // even address
  image[kExtendedStart + 300] = 'Z';
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 2, 0, ""}}));
  SetPhrase("Z");
  StartRegion();
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsHitLinear, kExtendedStart + 200);
  Refuse();  // cursor 201, which the pass lowers to 200
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsHitLinear, kExtendedStart + 300);
  EXPECT_EQ(XmsChunkStart, kExtendedStart + 200) << "the chunk is still read from the even address";
}

TEST(XmsPass, PhraseNeverMatchesTheFillAfterAShortChunk) {
  const pilk::XmsCallRecording recording;
  // A block of 'A' only: "A" + marker would match its last byte and the
  // first byte of the fill.
  auto image = ImageWithExtended(128);
  Fill(image, kExtendedStart, 1 * kKB, 'A');
  Fill(image, kExtendedStart + 1 * kKB, 127 * kKB, 0xDB);
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 1, 0, ""}}));
  SetPhrase("A\x01");
  StartRegion();
  ScanXmsBlocks();
  EXPECT_TRUE(IsNull(HitInBuffer));
  EXPECT_TRUE(RegionDone);
  for (const auto& c : pilk::XmsDriverCalls()) {
    if (c.Function == 0x0B) {
      EXPECT_EQ(c.Out.AX, 1) << "every move stays inside its block";
    }
  }
}

TEST(XmsPass, FirstByteOfABlockAtAnOddAddressIsSearched) {
  auto image = ImageWithExtended(128);
  Fill(image, kExtendedStart + 1, 2 * kKB, 'x');
  Put(image, kExtendedStart + 1, "FIRST");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart + 1, 2, 0, "odd"}}));
  ASSERT_EQ(+XmsBlockTable[1].FirstAddress, kExtendedStart + 1);
  SetPhrase("FIRST");
  StartRegion();
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsHitLinear, kExtendedStart + 1);
  EXPECT_EQ(XmsChunkStart, kExtendedStart + 1);
  EXPECT_EQ(XmsChunkLen, 2 * kKB);
}

TEST(XmsPass, PhraseFollowedByAZeroByteInAFullChunkIsPassedOver) {
  auto image = ImageWithExtended(128);
  Fill(image, kExtendedStart, 64 * kKB, 'x');
  Put(image, kExtendedStart + 50, std::string("needle\0", 7));
  Put(image, kExtendedStart + 30000, "needle and more");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 64, 0, ""}}));
  SetPhrase("needle");
  StartRegion();
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(XmsHitLinear, kExtendedStart + 30000);
}

TEST(XmsPass, RegionWithoutReservationEndsWithTheLastEntry) {
  auto image = ImageWithExtended(128);
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart, 4, 0, ""}, {0xFFFF, kExtendedStart + 8 * kKB, 4, 0, ""}}));
  ASSERT_FALSE(XmsReserved);
  ASSERT_EQ(XmsBlockCount, 2);
  SetPhrase("absent");
  StartRegion();
  ScanXmsBlocks();
  EXPECT_EQ(XmsIndex, 2);
  EXPECT_TRUE(RegionDone);
  EXPECT_TRUE(IsNull(HitInBuffer));

  XmsBlockCount = 0;
  StartRegion();
  ScanXmsBlocks();
  EXPECT_EQ(XmsIndex, 0);
  EXPECT_TRUE(RegionDone);
}

TEST(XmsPass, ClearsSearchOverAndRedrawsThePrompt) {
  StartOn(XmsMachine(ImageWithExtended(64), {}));
  SetPhrase("absent");
  SearchOver = 1;
  StartRegion();
  ScanXmsBlocks();
  EXPECT_FALSE(SearchOver);
  EXPECT_NE(Row(9).find("absent"), std::string::npos) << Row(9);
}

}  // namespace
