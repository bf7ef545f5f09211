// The pattern PhraseZPtr hands over: the substring search and the XMS seek
// read the phrase through it, not from PhraseZ directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/xms_driver.h"
#include "program/driver/phrase_search.h"
#include "program/driver/xms_pass.h"
#include "program/memory/xms_blocks.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"

namespace {

using memory_fixture::Fill;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using memory_fixture::SetPhrase;
using memory_fixture::StartOn;
using memory_fixture::XmsMachine;
using testing_machine::Put;

void PutInBuffer(int at, const char* text) { std::memcpy(ScanBuffer + at, text, std::strlen(text)); }

TEST(SearchPattern, TheSubstringSearchTakesThePhraseThatPhraseZPtrAddresses) {
  ResetDataSegment();
  ScanBufferPtr = DataAddress(ScanBuffer);
  std::memset(ScanBuffer, '.', ScanChunkSize);
  PutInBuffer(100, "SE01");
  PutInBuffer(5000, "PHRASE01");
  std::strcpy(reinterpret_cast<char*>(PhraseZ), "PHRASE01");
  const struct {
    const char* what;
    FarPtr pointer;
    int hit;  // -1: none
  } cases[] = {
      {"PhraseZ, as phrase entry leaves it", DataAddress(PhraseZ), 5000},
      {"the phrase's last four bytes", DataAddress(&PhraseZ[4]), 100},
      {"null, as before phrase entry", NullPtr, -1},
      {"outside the data segment", MakeFar(0x0050, 0), -1},
  };
  for (const auto& c : cases) {
    PhraseZPtr = c.pointer;
    FindPhrase();
    if (c.hit < 0) {
      EXPECT_TRUE(IsNull(HitInBuffer)) << c.what;
    } else {
      ASSERT_FALSE(IsNull(HitInBuffer)) << c.what;
      EXPECT_EQ(BufferIndex(HitInBuffer), c.hit) << c.what;
    }
  }
}

// The seek's refill reads the chunk before, which overlaps the one left by
// L - 1 bytes: L is the length of the phrase PhraseZPtr hands over.
TEST(SearchPattern, TheXmsSeekRefillsByTheLengthOfThePhraseThatPhraseZPtrAddresses) {
  const pilk::XmsCallRecording recording;
  for (std::size_t skip : {0u, 4u}) {
    SCOPED_TRACE(skip);
    const std::uint32_t first = kExtendedStart;
    auto image = ImageWithExtended(128);
    Fill(image, first, 64 * 1024, 0xDB);  // scores 1: no text
    for (std::uint32_t k = 100; k < 50100; ++k) image[first + k] = static_cast<std::uint8_t>('a' + k % 26);
    Put(image, first + 50000, "PHRASE01");
    StartOn(XmsMachine(image, {{0x2A40, first, 64, 0, "text"}}));
    SetPhrase("PHRASE01");
    ScanXmsBlocks();
    ASSERT_FALSE(IsNull(HitInBuffer));
    const LinearAddress hitChunk = XmsChunkStart;

    PhraseZPtr = DataAddress(&PhraseZ[skip]);
    const std::uint32_t l = 8 - static_cast<std::uint32_t>(skip);
    pilk::XmsDriverClearCalls();
    XmsSeekTop(HitInBuffer);
    std::vector<std::uint32_t> refills;  // offsets in the block of the full chunks read after the first
    for (const auto& c : pilk::XmsDriverCalls())
      if (c.Function == 0x0B && c.Move && c.Move->Length == ScanChunkSize) refills.push_back(c.Move->SourceOffset);
    ASSERT_EQ(refills.size(), 4u) << "the hit's chunk and three refills";
    EXPECT_EQ(refills[0], hitChunk - first) << "the hit's chunk, read again";
    // The last refill, near the block's start, is read from its first byte.
    EXPECT_EQ(refills.back(), 0u);
    for (std::size_t i = 1; i + 1 < refills.size(); ++i)
      EXPECT_EQ(refills[i - 1] - refills[i], ScanChunkSize - l + 1) << "refill " << i;
  }
}

}  // namespace
