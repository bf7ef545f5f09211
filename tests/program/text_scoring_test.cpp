#include "program/scoring/text_scoring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "program/state/data_segment.h"

namespace {

class TextScoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataSegment();
    ScanBufferPtr = DataAddress(ScanBuffer);
  }
  // Puts bytes into the scan buffer at index at.
  void Fill(int at, const std::string& bytes) { std::memcpy(ScanBuffer + at, bytes.data(), bytes.size()); }
  FarPtr At(int index) { return BufferPosition(index); }
  void SetPhrase(const char* phrase) { std::strcpy(reinterpret_cast<char*>(PhraseZ), phrase); }
};

TEST_F(TextScoringTest, ByteScoresOfTheFourClasses) {
  struct Case {
    std::uint8_t b;
    std::uint16_t score;
  } cases[] = {{0x00, 100}, {0x01, 100}, {0x0A, 100}, {0x0D, 100}, {0x16, 100}, {0x19, 100}, {0x1D, 100},
               {0x20, 100}, {0x7F, 100}, {0x84, 100}, {0xB0, 100}, {0xDA, 100}, {0x04, 5},   {0x09, 5},
               {0x1E, 5},   {0x85, 5},   {0x9F, 5},   {0xDC, 5},   {0xEF, 5},   {0xFD, 5},   {0xE0, 25},
               {0xEE, 25},  {0xFE, 25},  {0xFF, 25},  {0x88, 1},   {0xDB, 1},   {0xDD, 1},   {0xAF, 1}};
  for (const auto& c : cases) EXPECT_EQ(ByteScore(c.b), c.score) << std::hex << int(c.b);
  for (int b = 0; b < 256; ++b) EXPECT_NE(ByteScore(static_cast<std::uint8_t>(b)), 0) << b;
}

TEST_F(TextScoringTest, TenByteWindowsAroundTheLimit) {
  Fill(0, std::string(10, '\0'));
  EXPECT_EQ(BufferWindowScore(At(0), 10, false), 1000);
  Fill(0, std::string(10, '\xDB'));
  EXPECT_EQ(BufferWindowScore(At(0), 10, false), 10);
  Fill(100, "abcd\xE0\t\t\t\t\t");
  EXPECT_EQ(BufferWindowScore(At(100), 10, false), 450);
  Fill(200, "abcd\xE0\t\t\t\t\xDB");
  EXPECT_EQ(BufferWindowScore(At(200), 10, false), 446);
}

TEST_F(TextScoringTest, BackwardWindowEndsAtThePosition) {
  std::memset(ScanBuffer, 0xDB, 64);
  ScanBuffer[20] = 'x';  // the position itself counts
  ScanBuffer[10] = 'y';  // ten bytes before it does not
  EXPECT_EQ(BufferWindowScore(At(20), 10, true), 100 + 9);
  EXPECT_EQ(BufferWindowScore(At(19), 10, true), 100 + 9);
}

// Every window, inside the buffer or over either end (where the bytes count
// as zero bytes), is the sum of its bytes' scores.
TEST_F(TextScoringTest, WindowsAnywhereAreTheSumsOfTheirBytes) {
  for (int i = 0; i < ScanChunkSize; ++i) ScanBuffer[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  auto byteAt = [](int i) { return i >= 0 && i < ScanChunkSize ? ScanBuffer[i] : std::uint8_t{0}; };
  const int places[] = {0,
                        1,
                        8,
                        9,
                        10,
                        49,
                        50,
                        5000,
                        ScanChunkSize - 50,
                        ScanChunkSize - 10,
                        ScanChunkSize - 9,
                        ScanChunkSize - 1,
                        ScanChunkSize};
  for (int count : {1, 2, 9, 10, 11, 50}) {
    for (int at : places) {
      for (bool backward : {false, true}) {
        int want = 0;
        for (int k = 0; k < count; ++k) want += ByteScore(byteAt(backward ? at - k : at + k));
        EXPECT_EQ(BufferWindowScore(At(at), static_cast<std::uint8_t>(count), backward), want)
            << count << (backward ? " back from " : " from ") << at;
      }
    }
  }
}

TEST_F(TextScoringTest, PlausibilityAtTheFiftyByteLimit) {
  SetPhrase("KEY");
  std::memset(ScanBuffer, 0x04, 400);  // score 5 everywhere around the hit
  // 21 letters and 29 bytes of score 5 after the phrase: 2245, not plausible.
  Fill(103, std::string(21, 'a'));
  EXPECT_FALSE(HitIsPlausible(At(100)));
  // 22 and 28: 2340.
  Fill(103, std::string(22, 'a'));
  EXPECT_TRUE(HitIsPlausible(At(100)));
}

TEST_F(TextScoringTest, PlausibleByTheBytesBeforeWhenTheBytesAfterFail) {
  SetPhrase("KEY");
  std::memset(ScanBuffer, 0x04, 400);
  Fill(200, "KEY");
  EXPECT_FALSE(HitIsPlausible(At(200)));
  // The first byte of the phrase and the 49 before it, all text.
  Fill(151, std::string(49, 'a'));
  EXPECT_TRUE(HitIsPlausible(At(200)));
  Fill(151, std::string(1, '\x04'));  // 48 letters + the phrase's K: 4900 - 95 > 2245 still
  EXPECT_TRUE(HitIsPlausible(At(200)));
}

TEST_F(TextScoringTest, RunToMarkerCountsUpToTheFirstZeroMark) {
  std::memset(ScanBuffer, 'x', ScanChunkSize);
  ScanBuffer[10] = 0x01;
  EXPECT_EQ(RunToMarker(At(10)), 0);
  Fill(20, "ABC\x01");
  EXPECT_EQ(RunToMarker(At(20)), 3);
  // A phrase ending at the buffer's last byte with no mark after it counts
  // the terminating byte too.
  EXPECT_EQ(RunToMarker(At(ScanChunkSize - 3)), 4);
}

}  // namespace
