// Saves as users meet them through the pilk binary: a long record written
// in pieces is the record byte for byte; two saves into one PIL.K at once
// give two whole records, one after the other; a save that the file system
// stops keeps every byte before the one that did not fit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A machine of 4 MB whose extended memory holds a letter of about 1.5 MB
// (lines of text, the phrase near its start) between random bytes.
std::string LetterMachine() {
  std::string image(4 << 20, '\0');
  image[0x413] = static_cast<char>(0x80);
  image[0x414] = 0x02;
  unsigned seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (std::size_t i = 0x110000; i < image.size(); ++i) image[i] = static_cast<char>(next());
  const char* words[] = {"the", "garden", "is", "full", "of", "roses", "this", "year", "and", "apple", "trees"};
  std::string letter = "Dear Ann, the gooseberry bushes are heavy this summer.\r\n";
  while (letter.size() < 1500000) {
    std::string line;
    while (line.size() < 64) line += std::string(words[next() % 11]) + " ";
    letter += line + "\r\n";
  }
  image.replace(0x200000, letter.size(), letter);
  return image;
}

struct Run {
  pid_t Pid;
};

class Saves : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pilk-saves-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "m.img", std::ios::binary) << LetterMachine();
    fs::create_directory(dir_ / "solo");
    // The record one save writes, alone.
    ASSERT_EQ(Wait(Start(dir_ / "solo")), 0);
    record_ = Read(dir_ / "solo" / "PIL.K");
    ASSERT_GT(record_.size(), 1500000u);
    ASSERT_NE(record_.find("gooseberry bushes"), std::string::npos);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // pilk answering y to the hit, in folder, PIL.K there.
  pid_t Start(const fs::path& folder, long fileSizeLimit = 0) {
    const std::string image = (dir_ / "m.img").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(120);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (fileSizeLimit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &r);
      }
      const std::string screen = (folder / "screen.txt").string();
      ::execl(PILK_BINARY, PILK_BINARY, "--keys", "y", "--screen", screen.c_str(), "--machine", image.c_str(),
              "gooseberry", "bushes", static_cast<char*>(nullptr));
      ::_exit(121);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 300;
  }
  // Whether process pid has the file open.
  static bool HasOpen(pid_t pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code e2;
      if (fs::read_symlink(fd.path(), e2) == file) return true;
    }
    return false;
  }

  fs::path dir_;
  std::string record_;
};

TEST_F(Saves, ALongRecordIsTheTextAfterItsHeader) {
  const std::string start = "\n\r\n\r   *** PILK V3.2 (XMS Handle: ";
  const std::string end = " h)  ***   \n\r\n\r";
  EXPECT_EQ(record_.substr(0, start.size()), start);
  const std::size_t header = record_.find(end);
  ASSERT_NE(header, std::string::npos) << record_.substr(0, 100);
  const std::string text = record_.substr(header + end.size());
  // The walk back to the text's top may take in a few bytes before it.
  const std::size_t letter = text.find("Dear Ann, the gooseberry bushes");
  ASSERT_LT(letter, 64u);
  // The text as the machine holds it, up to where the save stopped.
  const std::string image = Read(dir_ / "m.img");
  EXPECT_TRUE(image.substr(0x200000 - letter, text.size()) == text);
  EXPECT_GT(text.size(), 1500000u);
}

// The test holds PIL.K's lock while two saves start: both wait for it,
// having written nothing; let go, they write one whole record each.
TEST_F(Saves, TwoSavesIntoOnePilKAtOnceGiveTwoWholeRecords) {
  const fs::path pilk = dir_ / "PIL.K";
  std::ofstream(pilk, std::ios::binary) << "an earlier record";
  const int holder = ::open(pilk.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const pid_t a = Start(dir_);
  const pid_t b = Start(dir_);
  // Each has PIL.K open (after the second's wait the save begins with).
  for (int i = 0; i < 3000 && !(HasOpen(a, pilk) && HasOpen(b, pilk)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(HasOpen(a, pilk) && HasOpen(b, pilk));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Read(pilk), "an earlier record") << "a save wrote while another held the lock";
  ::close(holder);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  const std::string all = Read(pilk);
  EXPECT_EQ(all.size(), 17 + 2 * record_.size());
  EXPECT_TRUE(all == "an earlier record" + record_ + record_) << "the records interleave";
}

// A file size limit stops the save: PIL.K keeps its earlier bytes and
// every byte of the record up to the limit; the run ends with the disk
// write error.
TEST_F(Saves, ASaveTheFileSystemStopsKeepsEveryByteBeforeTheStop) {
  const fs::path pilk = dir_ / "PIL.K";
  std::ofstream(pilk, std::ios::binary) << "an earlier record";
  const long limit = 17 + 1000001;
  EXPECT_EQ(Wait(Start(dir_, limit)), 101);
  const std::string kept = Read(pilk);
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(limit));
  EXPECT_TRUE(kept == "an earlier record" + record_.substr(0, static_cast<std::size_t>(limit) - 17));
  EXPECT_NE(Read(dir_ / "screen.txt").find("Runtime error 101"), std::string::npos) << Read(dir_ / "screen.txt");
}

}  // namespace
