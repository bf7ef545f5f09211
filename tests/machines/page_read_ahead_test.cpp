// Reading scattered pages of a file ahead of the reads: what is handed out
// is the file's bytes, read whole, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machines/mapped_file.h"
#include "machines/page_read_ahead.h"

namespace {

constexpr std::size_t kPage = pilk::PageReadAhead::SlotBytes;

std::uint8_t PatternAt(std::uint64_t a) { return static_cast<std::uint8_t>((a * 151 + (a >> 11)) & 0xFF); }

class PageReadAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pilk-pages-XXXXXX";
    folder_ = mkdtemp(name);
    path_ = (folder_ / "image.bin").string();
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(folder_);
  }
  int Write(std::uint64_t size) {
    std::ofstream out(path_, std::ios::binary);
    for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>(PatternAt(i)));
    out.close();
    fd_ = ::open(path_.c_str(), O_RDONLY);
    return fd_;
  }
  static bool Same(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != PatternAt(offset + i)) return false;
    return true;
  }

  std::filesystem::path folder_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(PageReadAheadTest, HandsOutOnlyWhatWasWantedAndReadWhole) {
  const std::uint64_t size = 40 * kPage + 100;
  pilk::PageReadAhead pages(Write(size));
  pages.Want(3 * kPage, kPage);
  pages.Want(17 * kPage + 5, kPage);
  pages.Want(40 * kPage, kPage);  // runs past the end of the file: never whole
  pages.Settle();
  const struct {
    std::uint64_t Offset;
    std::size_t Count;
    bool Held;
  } cases[] = {
      {3 * kPage, kPage, true},    {3 * kPage + 1000, 5000, true}, {4 * kPage - 20, 20, true},
      {4 * kPage - 20, 21, false}, {3 * kPage - 1, 10, false},     {17 * kPage + 5, 100, true},
      {17 * kPage, 100, false},    {5 * kPage, 100, false},        {40 * kPage, 50, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.Count, 0xEE);
    EXPECT_EQ(pages.Take(c.Offset, out.data(), c.Count), c.Held) << c.Offset << "+" << c.Count;
    if (c.Held) {
      EXPECT_TRUE(Same(out, c.Offset)) << c.Offset;
    }
  }
}

// Many more stretches wanted than there are slots, each taken at once or
// after a while, the way a scan goes: every byte handed out is the file's.
TEST_F(PageReadAheadTest, EveryByteHandedOutIsTheFilesWhateverTheTiming) {
  const std::uint64_t pagesInFile = 200;
  pilk::PageReadAhead pages(Write(pagesInFile * kPage));
  std::vector<std::uint64_t> order(pagesInFile);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i * kPage;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  std::size_t handedOut = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t k = i + 1; k < std::min(order.size(), i + 9); ++k) pages.Want(order[k], kPage);
    if (i % 7 == 0) pages.Settle();
    for (const auto& [at, count] :
         {std::pair{order[i], std::size_t{16000}}, std::pair{order[i] + 16000, kPage - 16000}}) {
      std::vector<std::uint8_t> out(count, 0xEE);
      if (pages.Take(at, out.data(), count)) {
        ++handedOut;
        ASSERT_TRUE(Same(out, at)) << at;
      }
    }
  }
  // Each stretch after the first was wanted while it still had its slot:
  // whoever read it, and whether the thread was still reading it, it is
  // handed out, both pieces.
  EXPECT_EQ(handedOut, 2 * (order.size() - 1));
}

// Far more stretches wanted ahead than there are slots: slots are taken
// back while the thread may be claiming them, and none it is reading may
// be given a new stretch under it.
TEST_F(PageReadAheadTest, SlotsTakenBackWhileTheThreadReadsStillHandOutTheFilesBytes) {
  const std::uint64_t pagesInFile = 64;
  pilk::PageReadAhead pages(Write(pagesInFile * kPage));
  std::mt19937 random(11);
  std::vector<std::uint8_t> out(kPage);
  std::size_t handedOut = 0;
  for (int round = 0; round < 4000; ++round) {
    for (int k = 0; k < 40; ++k) pages.Want((random() % pagesInFile) * kPage + random() % 3, kPage - 8);
    const std::uint64_t at = (random() % pagesInFile) * kPage + random() % 3;
    if (pages.Take(at, out.data(), kPage - 8)) {
      ++handedOut;
      out.resize(kPage - 8);
      ASSERT_TRUE(Same(out, at)) << at << " in round " << round;
      out.resize(kPage);
    }
  }
  EXPECT_GT(handedOut, 0u);
}

// A mapped file told of the scattered pages to come gives the same bytes.
TEST_F(PageReadAheadTest, AMappedFileToldOfThePagesToComeReadsTheSame) {
  const std::uint64_t pagesInFile = 300;
  Write(pagesInFile * kPage);
  auto file = pilk::MappedFile::Open(path_, pilk::MappedFile::Kind::MemoryImage);
  std::vector<std::uint64_t> order(pagesInFile);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i * kPage;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  std::vector<std::uint8_t> out(kPage);
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t k = i + 1; k < std::min(order.size(), i + 9); ++k) file->WillRead(order[k], kPage);
    out.assign(5000, 0);
    file->Copy(order[i], out.data(), 5000);
    ASSERT_TRUE(Same(out, order[i])) << order[i];
    out.assign(kPage - 5000, 0);
    file->Copy(order[i] + 5000, out.data(), kPage - 5000);
    ASSERT_TRUE(Same(out, order[i] + 5000)) << order[i];
  }
}

// The destructor's stop, its count and its wake-up can all fall between the
// thread's two looks at the top of a round; the thread then still ends, and
// the destructor's join returns. The window is held open from the thread's
// first round, in which nothing is wanted, until the destructor is done
// with them.
std::atomic<int> g_window{0};  // 1: to be held, 2: held, 3: the destructor runs

TEST_F(PageReadAheadTest, AStopBetweenTheThreadsTwoLooksStillEndsIt) {
  using namespace std::chrono_literals;
  g_window = 1;
  pilk::PageReadAhead::BetweenLooks = [] {
    int held = 1;
    if (!g_window.compare_exchange_strong(held, 2)) return;
    while (g_window.load() != 3) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // the stop, the count and the wake-up meanwhile
  };
  auto pages = std::make_unique<pilk::PageReadAhead>(Write(kPage));
  while (g_window.load() != 2) std::this_thread::yield();
  // Destroyed on a thread of its own, which owns it, so that a join that
  // never returns fails the test rather than hanging it (the thread is then
  // left behind).
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread destroyer([pages = std::move(pages), done = std::move(done)]() mutable {
    g_window = 3;
    pages.reset();
    done.set_value();
  });
  const bool joined = ended.wait_for(30s) == std::future_status::ready;
  pilk::PageReadAhead::BetweenLooks = nullptr;
  if (joined) {
    destroyer.join();
  } else {
    destroyer.detach();
  }
  EXPECT_TRUE(joined) << "the thread sleeps on for ever, and the destructor's join with it";
}

}  // namespace
