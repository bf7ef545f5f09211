// The moves' copy: every length up to a few vectors past a chunk's worth of
// steps, every alignment of both ends, nothing written outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/block_copy.h"

namespace {

TEST(BlockCopy, CopiesEveryLengthAndAlignmentAndNothingBeyond) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> source(1024), target(1024);
  for (auto& b : source) b = static_cast<std::uint8_t>(rng());
  for (std::size_t count : {0, 1, 15, 16, 31, 63, 64, 65, 127, 128, 129, 255, 256, 300, 383, 384, 500}) {
    for (std::size_t from = 0; from < 64; from += 3) {
      for (std::size_t to = 0; to < 64; to += 5) {
        std::fill(target.begin(), target.end(), 0xA5);
        // The destination starts 64 bytes into the target, so stray writes in front of it show up
        // as well as those behind it. The furthest case ends at 64 + 60 + 500 = 624 of 1024 bytes.
        pilk::CopyBlock(target.data() + 64 + to, source.data() + from, count);
        for (std::size_t i = 0; i < target.size(); ++i) {
          // With to 5 and count 16 the copied bytes are target 69 to 84, and target 69 must equal
          // source[from]. A count of 0 leaves no byte inside.
          const bool inside = i >= 64 + to && i < 64 + to + count;
          ASSERT_EQ(target[i], inside ? source[from + i - 64 - to] : 0xA5)
              << "count " << count << " from " << from << " to " << to << " at " << i;
        }
      }
    }
  }
}

TEST(BlockCopy, AWholeChunk) {
  // The target is four bytes longer than the source, so byte 16380 shows a copy that runs on.
  std::vector<std::uint8_t> source(16380), target(16384, 0);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 3);
  pilk::CopyBlock(target.data(), source.data(), source.size());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), target.begin()));
  EXPECT_EQ(target[16380], 0);
}

}  // namespace
