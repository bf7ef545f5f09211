#include "program/memory/ems_handles.h"

#include <gtest/gtest.h>

#include <ostream>

#include "program/state/data_segment.h"

namespace {

TEST(EmsPositions, AdvanceCarriesIntoTheNextPage) {
  struct Case {
    std::uint16_t amount, page, offset, toPage, toOffset;
  } cases[] = {
      {16376, 0, 16376, 1, 16368}, {1, 3, 16383, 4, 0}, {0, 7, 1234, 7, 1234},
      {16380, 2, 16383, 3, 16379}, {1, 0, 0, 0, 1},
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
      {1, 4, 0, 1, 3, 16383}, {16380, 2, 10, 16380, 1, 14}, {16380, 0, 100, 100, 0, 0},
      {1, 0, 0, 0, 0, 0},     {100, 5, 100, 100, 5, 0},     {16380, 1, 0, 16380, 0, 4},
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
      {0, 16380, 0, 0, 0},      {1, 16380, 0, 0, 16380}, {1, 16380, 0, 16376, 8},
      {1, 16380, 1, 0, 0},      {1, 4, 0, 16380, 4},  // a cut length stays as it is when it fits
      {1, 16380, 0, 16380, 4},                        // the second chunk of a one-page handle, L = 1
      {2, 16380, 2, 10, 16374}, {2, 16380, 5, 0, 0},     {2, 16380, 1, 16383, 16380},
  };
  for (const auto& c : cases) {
    std::uint16_t length = c.length;
    EmsChunkLength(c.index, length, c.page, c.offset);
    EXPECT_EQ(length, c.result) << "entry " << c.index << " at (" << c.page << ", " << c.offset << ")";
  }
}

}  // namespace

// --- Chunk reads and the walk to the top, on machines with an EMS driver ---------

#include <cstring>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "program/driver/ems_pass.h"
#include "support/memory_fixture.h"

namespace {

using memory_fixture::AddEms;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using memory_fixture::SetPhrase;
using memory_fixture::StartOn;
using testing_machine::LowOnlyMachine;

constexpr std::uint32_t kPage = 16384;

// A machine with one EMS handle (number 3) of the given page count, its
// pages lying in the image in reverse order, filled from the handle's bytes.
struct EmsHandleMachine {
  std::vector<std::uint8_t> bytes;  // the handle's bytes, in handle order
  std::vector<std::uint64_t> pages;

  explicit EmsHandleMachine(std::uint32_t pageCount, std::uint8_t fill) : bytes(std::size_t{pageCount} * kPage, fill) {
    for (std::uint32_t n = 0; n < pageCount; ++n)
      pages.push_back(kExtendedStart + std::uint64_t{pageCount - 1 - n} * kPage);
  }
  void Put(std::uint32_t at, std::string_view text) { std::memcpy(bytes.data() + at, text.data(), text.size()); }
  pilk::MachineDesc Machine() const {
    auto image = ImageWithExtended(static_cast<std::uint32_t>(pages.size()) * 16 + 16);
    for (std::size_t n = 0; n < pages.size(); ++n)
      std::memcpy(image.data() + pages[n], bytes.data() + n * kPage, kPage);
    auto m = LowOnlyMachine(image);
    AddEms(m, {{0, {}, "system"}, {3, pages, "editor"}}, {});
    return m;
  }
};

std::int16_t EntryOf(std::uint16_t handle) {
  for (std::int16_t i = 0; i < static_cast<std::int16_t>(EmsHandleCount); ++i)
    if (EmsHandleTable[i].Handle == handle) return i;
  return -1;
}

TEST(EmsReadChunk, CopiesTheHandlesBytesAcrossItsPages) {
  EmsHandleMachine h(3, 'x');
  for (std::uint32_t k = 0; k < 3 * kPage; ++k) h.bytes[k] = static_cast<std::uint8_t>(k * 7 + k / kPage);
  StartOn(h.Machine());
  std::int16_t entry = EntryOf(3);
  ASSERT_GE(entry, 0);
  EmsReadChunk(ScanChunkSize, entry, 10000, 1, ScanBufferPtr);
  EXPECT_EQ(std::memcmp(ScanBuffer, h.bytes.data() + kPage + 10000, ScanChunkSize), 0);
  EXPECT_EQ(+EmsMoveRecord.SourceType, 1);
  EXPECT_EQ(+EmsMoveRecord.SourceHandle, 3);
  EXPECT_EQ(+EmsMoveRecord.DestType, 0);
  EXPECT_EQ(+EmsMoveRecord.DestSegment, ScanBufferPtr.Segment);
  EXPECT_EQ(+EmsMoveRecord.DestOffset, ScanBufferPtr.Offset);
}

TEST(EmsReadChunk, RefusedMovesCopyNothing) {
  const pilk::EmsCallRecording recording;
  EmsHandleMachine h(2, 'x');
  StartOn(h.Machine());
  std::int16_t entry = EntryOf(3);
  struct Case {
    const char* what;
    std::uint32_t length;
    std::uint16_t offset, page;
  } cases[] = {
      {"past the last page", 100, 16300, 1},
      {"page outside the handle", 10, 0, 2},
      {"offset above 16,383", 10, 16384, 0},
  };
  for (const auto& c : cases) {
    std::memset(ScanBuffer, 0x5A, ScanChunkSize);
    EmsReadChunk(c.length, entry, c.offset, c.page, ScanBufferPtr);
    EXPECT_NE(pilk::EmsDriverCalls().back().Out.AH(), 0) << c.what;
    for (std::uint32_t k = 0; k < 200; ++k) ASSERT_EQ(ScanBuffer[k], 0x5A) << c.what;
  }
}

struct EmsSeekCase {
  const char* what;
  std::uint32_t textFrom, textTo;  // bytes of the handle holding lower-case text
  std::uint32_t phraseAt;
  const char* phrase;
  std::uint32_t top;
};

void PrintTo(const EmsSeekCase& c, std::ostream* os) { *os << c.what; }

class EmsSeekTopTest : public testing::TestWithParam<EmsSeekCase> {};

TEST_P(EmsSeekTopTest, WalksBackToTheTopWithBufferAndPositionTogether) {
  const EmsSeekCase& c = GetParam();
  EmsHandleMachine h(4, 0xDB);
  for (std::uint32_t k = c.textFrom; k < c.textTo; ++k) h.bytes[k] = static_cast<std::uint8_t>('a' + k % 26);
  h.Put(c.phraseAt, c.phrase);
  StartOn(h.Machine());
  SetPhrase(c.phrase);
  CurrentRegion = RegionEms;
  EmsIndex = -1;
  HitInBuffer = NullPtr;
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  ASSERT_EQ(+EmsHandleTable[EmsIndex].Handle, 3);
  ASSERT_EQ(EmsHitPage * kPage + EmsHitOffset, c.phraseAt);

  EmsSeekTop(HitInBuffer);
  EXPECT_EQ(EmsHitPage * kPage + EmsHitOffset, c.top) << "(" << EmsHitPage << ", " << EmsHitOffset << ")";
  EXPECT_LT(EmsHitOffset, kPage);
  // Every byte of the buffer is the handle's own byte at its place.
  std::int64_t start = std::int64_t{EmsHitPage} * kPage + EmsHitOffset - BufferIndex(HitInBuffer);
  ASSERT_GE(start, 0);
  for (std::int64_t k = 0; k < ScanChunkSize && start + k < static_cast<std::int64_t>(h.bytes.size()); ++k)
    ASSERT_EQ(ScanBuffer[k], h.bytes[static_cast<std::size_t>(start + k)]) << "buffer byte " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmsSeekTopTest,
    testing::Values(EmsSeekCase{"text from (0, 0)", 0, 2000, 1000, "PHRASE01", 0},
                    EmsSeekCase{"window at the hit fails", 0, 0, 5000, "QZ", 5001},
                    EmsSeekCase{"text back over three chunk boundaries", 100, 50100, 50000, "PHRASE01", 95},
                    // The second chunk starts at 16,373: the refill is a whole chunk from (0, 0).
                    EmsSeekCase{"refill near the handle's start", 10, 20000, 18000, "PHRASE01", 5},
                    EmsSeekCase{"text across a page boundary", 16000, 17000, 16500, "PHRASE01", 15995},
                    EmsSeekCase{"window past the buffer: no text follows", 0, 0, 16379, "Q", 16380},
                    EmsSeekCase{"window past the buffer: text follows", 16380, 16500, 16379, "Q", 16374}));

}  // namespace
