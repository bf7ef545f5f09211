// A mapped machine file: the bytes its reads give, and the memory it keeps
// resident while a scan reads an image many times larger than what it may
// hold, in address order and over scattered pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machines/mapped_file.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

std::uint8_t PatternAt(std::uint64_t a) { return static_cast<std::uint8_t>((a * 131 + (a >> 13)) & 0xFF); }

class MappedFileReleaseTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pilk-mapped-XXXXXX";
    folder_ = mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(std::uint64_t size) {
    const std::string path = (folder_ / "image.bin").string();
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(kMiB);
    for (std::uint64_t at = 0; at < size; at += kMiB) {
      for (std::uint64_t i = 0; i < kMiB; ++i) block[i] = static_cast<char>(PatternAt(at + i));
      out.write(block.data(), static_cast<std::streamsize>(std::min(kMiB, size - at)));
    }
    return path;
  }

  std::filesystem::path folder_;
};

// The process's resident memory in bytes, mapped file pages included.
std::uint64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long total = 0, resident = 0;
  const int got = std::fscanf(f, "%lu %lu", &total, &resident);
  std::fclose(f);
  return got == 2 ? std::uint64_t{resident} * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The order in which a scan reads: chunks of 16,380 bytes overlapping by 16
// bytes from the first byte on, or the file's 16 KB pages shuffled, each
// read as two pieces as a chunk that straddles two scattered pages is.
struct Read {
  std::uint64_t Offset;
  std::size_t Count;
};

std::vector<Read> InAddressOrder(std::uint64_t size) {
  std::vector<Read> reads;
  for (std::uint64_t at = 0; at < size; at += 16364)
    reads.push_back({at, static_cast<std::size_t>(std::min<std::uint64_t>(16380, size - at))});
  return reads;
}

std::vector<Read> OverScatteredPages(std::uint64_t size) {
  std::vector<std::uint64_t> pages(size / 16384);
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i * 16384;
  std::shuffle(pages.begin(), pages.end(), std::mt19937(5));
  std::vector<Read> reads;
  for (std::uint64_t p : pages) {
    reads.push_back({p, 5000});
    reads.push_back({p + 5000, 16384 - 5000});
  }
  return reads;
}

TEST_F(MappedFileReleaseTest, ReadsGiveTheFilesBytesBeforeAndAfterEachRelease) {
  const std::uint64_t size = 40 * kMiB + 12345;
  auto file = pilk::MappedFile::Open(Write(size), pilk::MappedFile::Kind::MemoryImage);
  for (const auto& order : {InAddressOrder(size), OverScatteredPages(size)}) {
    std::vector<std::uint8_t> out(16384 + 2);
    std::size_t checked = 0;
    for (const Read& r : order) {
      out.assign(out.size(), 0xEE);
      file->Copy(r.Offset, out.data() + 1, r.Count);
      ASSERT_EQ(out[0], 0xEE);
      ASSERT_EQ(out[r.Count + 1], 0xEE) << "nothing past the count";
      for (std::size_t i = 0; i < r.Count; i += 97) ASSERT_EQ(out[1 + i], PatternAt(r.Offset + i)) << r.Offset + i;
      ASSERT_EQ(out[r.Count], PatternAt(r.Offset + r.Count - 1));
      ASSERT_LE(file->StretchesHeld(), pilk::MappedFile::HeldStretches);
      ++checked;
    }
    EXPECT_GT(checked, 2000u);
  }
  EXPECT_EQ(file->Byte(size - 1), PatternAt(size - 1));
  EXPECT_EQ(file->Byte(0), PatternAt(0));
}

// Reads in address order go through the mapping once their run is long
// enough; reads of scattered pages never map anything.
TEST_F(MappedFileReleaseTest, OnlyRunsOfReadsGoThroughTheMapping) {
  const std::uint64_t size = 8 * kMiB;
  const std::string path = Write(size);
  std::vector<std::uint8_t> out(16384);
  {
    auto file = pilk::MappedFile::Open(path, pilk::MappedFile::Kind::MemoryImage);
    std::size_t mappedFrom = 0;
    const auto reads = InAddressOrder(size);
    for (std::size_t i = 0; i < reads.size() && mappedFrom == 0; ++i) {
      file->Copy(reads[i].Offset, out.data(), reads[i].Count);
      if (file->StretchesHeld() > 0) mappedFrom = i;
    }
    EXPECT_GT(mappedFrom, 0u) << "the first reads of a run are read from the file";
    EXPECT_LE(reads[mappedFrom].Offset, pilk::MappedFile::MappedRun + 16384) << "a long run uses the mapping";
  }
  {
    auto file = pilk::MappedFile::Open(path, pilk::MappedFile::Kind::MemoryImage);
    for (const Read& r : OverScatteredPages(size)) {
      file->Copy(r.Offset, out.data(), r.Count);
      ASSERT_EQ(file->StretchesHeld(), 0u) << "page at " << r.Offset;
    }
  }
}

// Without the releases every page read would stay resident: 96 MB here.
TEST_F(MappedFileReleaseTest, ResidentMemoryStaysBoundedWhateverTheOrder) {
  const std::uint64_t size = 96 * kMiB;
  const std::string path = Write(size);
  // What the reads hold, or with the thread mapping ahead what it maps
  // and has yet to drop, whichever is more.
  using pilk::MappedFile;
  const std::uint64_t held =
      std::max<std::uint64_t>(MappedFile::HeldStretches,
                              MappedFile::HeldWithReadAhead + pilk::ReadAhead::DropRoom + MappedFile::MappedAhead + 1);
  const std::uint64_t bound = MappedFile::ReleaseStretch * held + 8 * kMiB;
  const struct {
    const char* what;
    std::vector<Read> reads;
  } cases[] = {{"in address order", InAddressOrder(size)}, {"over scattered pages", OverScatteredPages(size)}};
  for (const auto& c : cases) {
    auto file = pilk::MappedFile::Open(path, pilk::MappedFile::Kind::MemoryImage);
    const std::uint64_t before = ResidentBytes();
    std::uint64_t peak = before;
    std::vector<std::uint8_t> out(16384);
    unsigned sum = 0;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      file->Copy(c.reads[i].Offset, out.data(), c.reads[i].Count);
      sum += out[0];
      if (i % 64 == 0) peak = std::max(peak, ResidentBytes());
    }
    peak = std::max(peak, ResidentBytes());
    EXPECT_LT(peak - before, bound) << c.what << " (checksum " << sum << ")";
  }
}

// The resident bytes of the file's mapping, from /proc/self/smaps.
std::uint64_t MappingResidentBytes(const std::string& path) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inMapping = false;
  std::uint64_t total = 0;
  while (std::getline(smaps, line)) {
    const bool header = !line.empty() && line.find(':') > line.find(' ');
    if (header)
      inMapping = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    if (inMapping && line.rfind("Rss:", 0) == 0) total += std::stoull(line.substr(4)) * 1024;
  }
  return total;
}

// A scan that reads a run and goes elsewhere, again and again (a hit
// found, another block): what was mapped ahead of each run and never read
// is dropped, not left resident.
TEST_F(MappedFileReleaseTest, RunsLeftBeforeTheirEndLeaveNothingMappedAhead) {
  const std::uint64_t size = 160 * kMiB;
  const std::string path = Write(size);
  auto file = pilk::MappedFile::Open(path, pilk::MappedFile::Kind::MemoryImage);
  std::vector<std::uint8_t> out(16384);
  std::uint64_t peak = 0;
  for (std::uint64_t start = 0; start + 24 * kMiB <= size; start += 24 * kMiB) {
    for (std::uint64_t at = start; at < start + 4 * kMiB; at += 16364) {
      file->Copy(at, out.data(), 16380);
      ASSERT_EQ(out[100], PatternAt(at + 100));
    }
    file->SettleReadAhead();
    peak = std::max(peak, MappingResidentBytes(path));
  }
  ASSERT_GT(peak, 0u) << "the reads went through the mapping";
  using pilk::MappedFile;
  EXPECT_LE(peak, MappedFile::ReleaseStretch * (MappedFile::HeldWithReadAhead + MappedFile::MappedAhead + 3));
}

}  // namespace
