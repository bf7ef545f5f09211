#include "program/memory/xms_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>

#include "program/state/data_segment.h"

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
    EXPECT_EQ(XmsChunkLength(c.position, c.index), c.length)
        << "entry " << int(c.index) << " at " << std::hex << c.position;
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
  FarPtr other =
      MakeFar(static_cast<std::uint16_t>(p.Segment + p.Offset / 16), static_cast<std::uint16_t>(p.Offset % 16));
  std::fill(std::begin(ScanBuffer), std::end(ScanBuffer), 0);
  ReplaceNulBytes(other);
  EXPECT_EQ(ScanBuffer[0], 0x01);
  EXPECT_EQ(ScanBuffer[ScanChunkSize - 1], 0x01);
  EXPECT_EQ(DS.ScanBufferEnd, 0);
}

}  // namespace

// --- The census and the walk to the top, on machines with an XMS driver ---------

#include <string>
#include <vector>

#include "platform/xms_driver.h"
#include "program/driver/xms_pass.h"
#include "support/memory_fixture.h"

namespace {

using memory_fixture::Fill;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using memory_fixture::SetPhrase;
using memory_fixture::StartOn;
using memory_fixture::XmsMachine;
using testing_machine::Put;

std::vector<std::uint16_t> ProbedHandles() {
  std::vector<std::uint16_t> probed;
  for (const auto& c : pilk::XmsDriverCalls())
    if (c.Function == 0x0E) probed.push_back(c.In.DX);
  return probed;
}

TEST(XmsCensus, ProbesEveryHandleWithin256OfTheReservedOne) {
  const pilk::XmsCallRecording recording;
  struct Case {
    std::uint16_t reserved, first, last;
  } cases[] = {
      {0x0100, 0x0001, 0x0200},
      {0x0101, 0x0001, 0x0201},
      {0x0102, 0x0002, 0x0202},
      {0xFFF0, 0xFEF0, 0xFFFF},
  };
  for (const auto& c : cases) {
    // The driver numbers a new block 4 above the machine's highest handle.
    StartOn(
        XmsMachine(ImageWithExtended(256), {{static_cast<std::uint16_t>(c.reserved - 4), kExtendedStart, 64, 0, ""}}));
    ASSERT_TRUE(XmsReserved);
    ASSERT_EQ(XmsReservedHandle, c.reserved);
    auto probed = ProbedHandles();
    ASSERT_FALSE(probed.empty());
    EXPECT_EQ(probed.front(), c.first) << std::hex << c.reserved;
    EXPECT_EQ(probed.back(), c.last) << std::hex << c.reserved;
    EXPECT_EQ(probed.size(), std::size_t{c.last} - c.first + 1u) << std::hex << c.reserved;
    EXPECT_EQ(XmsBlockCount, 2);
  }
}

TEST(XmsCensus, RecordsEveryBlockInHandleOrderAndLeavesLocksAsTheyWere) {
  StartOn(XmsMachine(ImageWithExtended(512), {{0x2A48, kExtendedStart + 0x20000, 16, 3, "locked"},
                                              {0x2A40, kExtendedStart, 64, 0, "cache"},
                                              {0x2A44, kExtendedStart + 0x10000, 0, 0, "empty"}}));
  ASSERT_EQ(XmsBlockCount, 4);
  struct Want {
    std::uint16_t handle, sizeKB;
    LinearAddress first, last;
  } want[] = {
      {0x2A40, 64, kExtendedStart, kExtendedStart + 0xFFFF},
      {0x2A44, 0, kExtendedStart + 0x10000, kExtendedStart + 0x10000},
      {0x2A48, 16, kExtendedStart + 0x20000, kExtendedStart + 0x23FFF},
  };
  for (int i = 0; i < 3; ++i) {
    const XmsBlockEntry& e = XmsBlockTable[i + 1];
    EXPECT_EQ(+e.Handle, want[i].handle) << i;
    EXPECT_EQ(+e.SizeKB, want[i].sizeKB) << i;
    EXPECT_EQ(+e.FirstAddress, want[i].first) << i;
    EXPECT_EQ(+e.LastAddress, want[i].last) << i;
  }
  EXPECT_EQ(+XmsBlockTable[4].Handle, XmsReservedHandle) << "the reserved block is listed too";
  EXPECT_EQ(pilk::XmsDriverBlock(0x2A48)->LockCount, 3);
  EXPECT_EQ(pilk::XmsDriverBlock(0x2A40)->LockCount, 0);
}

TEST(XmsCensus, BlockWhoseLockIsRefusedIsStillReadByOffset) {
  const pilk::XmsCallRecording recording;
  auto image = ImageWithExtended(256);
  Put(image, kExtendedStart + 0x10000, "locked block text");
  StartOn(XmsMachine(image, {{0x2A40, kExtendedStart + 0x10000, 4, 255, "lock count full"}}));
  ASSERT_GE(XmsBlockCount, 1);
  const XmsBlockEntry& e = XmsBlockTable[1];
  EXPECT_EQ(+e.Handle, 0x2A40);
  EXPECT_EQ(+e.FirstAddress, 0u);
  EXPECT_EQ(+e.LastAddress, 4u * 1024 - 1);
  for (const auto& c : pilk::XmsDriverCalls()) EXPECT_FALSE(c.Function == 0x0D && c.In.DX == 0x2A40) << "no unlock";
  ScanBufferPtr = DataAddress(ScanBuffer);
  XmsReadChunk(18, 1, 0, ScanBufferPtr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ScanBuffer), 17), "locked block text");
}

TEST(XmsCensus, WithoutReservationEveryHandleIsProbedAndTheTableNeverOverflows) {
  // 300 blocks and the highest handle taken: the driver has no handle left
  // for the reservation.
  std::vector<pilk::XmsBlockDesc> blocks;
  for (std::uint16_t i = 0; i < 300; ++i)
    blocks.push_back({static_cast<std::uint16_t>(i + 1), kExtendedStart + i * 1024u, 1, 0, ""});
  blocks.push_back({0xFFFF, kExtendedStart + 300 * 1024, 1, 0, ""});
  auto image = ImageWithExtended(512);
  StartOn(XmsMachine(image, blocks));
  ASSERT_FALSE(XmsReserved);
  EmsHandleTable[0] = {0xBEEF, 0x1234};  // the table after the block table
  XmsCensus();
  EXPECT_EQ(XmsBlockCount, XmsTableRoom);
  EXPECT_EQ(+XmsBlockTable[1].Handle, 1);
  EXPECT_EQ(+XmsBlockTable[XmsTableRoom].Handle, XmsTableRoom);
  EXPECT_EQ(+EmsHandleTable[0].Handle, 0xBEEF);
  EXPECT_EQ(+EmsHandleTable[0].Pages, 0x1234);
}

// --- XmsSeekTop -------------------------------------------------------------------

struct SeekCase {
  const char* what;
  std::uint32_t textFrom, textTo;  // offsets in the block of lower-case text
  std::uint32_t phraseAt;
  const char* phrase;
  std::uint32_t top;  // expected offset of the top
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.what; }

class XmsSeekTopTest : public testing::TestWithParam<SeekCase> {};

TEST_P(XmsSeekTopTest, WalksBackToTheTopWithBufferAndAddressTogether) {
  const SeekCase& c = GetParam();
  const std::uint32_t first = kExtendedStart;
  auto image = ImageWithExtended(128);
  Fill(image, first, 64 * 1024, 0xDB);  // scores 1: no text
  for (std::uint32_t k = c.textFrom; k < c.textTo; ++k) image[first + k] = static_cast<std::uint8_t>('a' + k % 26);
  Put(image, first + c.phraseAt, c.phrase);
  StartOn(XmsMachine(image, {{0x2A40, first, 64, 0, "text"}}));
  SetPhrase(c.phrase);
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  ASSERT_EQ(XmsIndex, 1);
  ASSERT_EQ(XmsHitLinear, first + c.phraseAt);

  XmsSeekTop(HitInBuffer);
  EXPECT_EQ(XmsHitLinear, first + c.top);
  int index = BufferIndex(HitInBuffer);
  EXPECT_EQ(XmsChunkStart + static_cast<LinearAddress>(index), XmsHitLinear);
  // The buffer holds the block's raw bytes at their places.
  const LinearAddress last = XmsBlockTable[1].LastAddress;
  for (int k = 0; k < ScanChunkSize && XmsChunkStart + k <= last; ++k)
    ASSERT_EQ(ScanBuffer[k], image[XmsChunkStart + k]) << "buffer byte " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmsSeekTopTest,
    testing::Values(SeekCase{"text from the block's first byte", 0, 2000, 1000, "PHRASE01", 0},
                    SeekCase{"window at the hit fails", 0, 0, 5000, "QZ", 5001},
                    SeekCase{"text back over three chunk boundaries", 100, 50100, 50000, "PHRASE01", 95},
                    SeekCase{"refill near the block's start", 10, 20000, 18000, "PHRASE01", 5},
                    // Hit at index 1 of the third chunk, non-text after the phrase.
                    SeekCase{"refill keeps the walk on its byte", 30000, 32745, 32745, "PHRASE01", 29995},
                    // The window at the buffer's last byte sees the block's following bytes.
                    SeekCase{"window past the buffer: no text follows", 0, 0, 16379, "Q", 16380},
                    SeekCase{"window past the buffer: text follows", 16380, 16500, 16379, "Q", 16374}));

}  // namespace
