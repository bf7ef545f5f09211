// The pass over conventional memory where a chunk lies in the program's own
// data: the move goes four bytes at a time, reading back what it has already
// stored in the buffer and the chunk cursor as it stands at that moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "program/driver/search_loop.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"
#include "support/test_machine.h"

namespace {

constexpr std::uint16_t kDataSegment = 0x1000;

class LowChunkOverOwnData : public ::testing::Test {
 protected:
  // Conventional memory of bytes that score 5, the program's data live at
  // 1000:0000, the phrase one that lies nowhere, and the buffer holding
  // bytes of an earlier chunk. Only one chunk is read.
  void SetUp() override {
    std::vector<std::uint8_t> image(0x110000, 0x04);
    image[0x413] = 0x80;
    image[0x414] = 0x02;
    pilk::MachineDesc m = testing_machine::LowOnlyMachine(std::move(image));
    m.ProgramDataSegment = kDataSegment;
    memory_fixture::InstallOnly(m);
    memory_fixture::SetPhrase("qqzzqqzz");
    for (std::size_t i = 0; i < ScanChunkSize; ++i) ScanBuffer[i] = static_cast<std::uint8_t>(2 + i % 251);
    old_.assign(ScanBuffer, ScanBuffer + ScanChunkSize);
    LowTop = MakeFar(0x0000, 0x0000);
  }
  void TearDown() override { ResetDataSegment(); }

  static int Marked(int byte) { return byte == 0 ? 1 : byte; }
  static std::uint16_t OffsetOf(const void* field) { return DataAddress(field).Offset; }

  std::vector<std::uint8_t> old_;
};

// The chunk starts inside the data, below the cursor and the buffer: the
// cursor is read as the move has raised it, the buffer as it has filled it.
TEST_F(LowChunkOverOwnData, ReadsTheCursorAsItMovesAndTheBufferAsItFills) {
  const std::uint16_t start = 0x0040;
  LowCursor = MakeFar(kDataSegment, start);
  ScanLowMemory();
  EXPECT_TRUE(RegionDone);
  EXPECT_EQ(LowCursor, MakeFar(kDataSegment, static_cast<std::uint16_t>(start + ScanChunkSize)));

  const std::uint16_t cursorAt = static_cast<std::uint16_t>(OffsetOf(&LowCursor) - start);
  ASSERT_EQ(cursorAt % 4, 0) << "the cursor's copy starts a four-byte step here";
  const std::uint16_t offsetThen = static_cast<std::uint16_t>(start + cursorAt);
  EXPECT_EQ(ScanBuffer[cursorAt], Marked(offsetThen & 0xFF));
  EXPECT_EQ(ScanBuffer[cursorAt + 1], Marked(offsetThen >> 8));
  EXPECT_EQ(ScanBuffer[cursorAt + 2], Marked(kDataSegment & 0xFF));
  EXPECT_EQ(ScanBuffer[cursorAt + 3], Marked(kDataSegment >> 8));

  const std::size_t bufferAt = OffsetOf(ScanBuffer) - start;
  for (std::size_t k = bufferAt; k < ScanChunkSize; ++k)
    ASSERT_EQ(ScanBuffer[k], ScanBuffer[k - bufferAt]) << "position " << k << " reads the buffer's new byte";
  for (std::size_t k = 0; k < bufferAt; ++k) ASSERT_NE(ScanBuffer[k], 0) << "zero bytes are marked";
}

// Three bytes below the buffer: each step of four reads the byte the step
// before has just stored and three bytes the move has not reached yet.
TEST_F(LowChunkOverOwnData, EachStepReadsItsFourBytesBeforeItStoresThem) {
  LowCursor = MakeFar(kDataSegment, static_cast<std::uint16_t>(OffsetOf(ScanBuffer) - 1));
  ScanLowMemory();
  for (std::size_t g = 1; g < ScanChunkSize / 4; ++g) {
    ASSERT_EQ(ScanBuffer[4 * g], ScanBuffer[4 * g - 1]) << "step " << g;
    for (std::size_t i = 1; i < 4; ++i) ASSERT_EQ(ScanBuffer[4 * g + i], old_[4 * g + i - 1]) << "step " << g;
  }
}

// Beside the data, the chunk is the memory's bytes with zeros marked.
TEST_F(LowChunkOverOwnData, AChunkBesideTheDataIsTheMemory) {
  LowCursor = MakeFar(0x0010, 0x0000);
  ScanLowMemory();
  EXPECT_EQ(LowCursor, MakeFar(0x0010, ScanChunkSize));
  for (std::size_t k = 0; k < ScanChunkSize; ++k)
    ASSERT_EQ(ScanBuffer[k], k == 0x313 ? 0x80 : k == 0x314 ? 0x02 : 0x04) << k;
}

}  // namespace
