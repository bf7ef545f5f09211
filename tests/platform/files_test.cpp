// DOS-style files: append without truncating, create only when absent, the
// error codes of full disks and refused opens, and only regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "support/full_disk.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pilk_test::ReadFile;

class FilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.File(name); }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::uint16_t Write(FileHandle h, const std::string& s) {
    return FileWrite(h, reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::uint16_t>(s.size()));
  }
  const pilk_test::TempFolder folder_{"files"};
  const fs::path& dir_ = folder_.Path();
};

// FileOpenAppend as a user without the power to override permissions (a
// forked child that drops root first, when the tests run as root).
std::uint16_t OpenAppendUnprivileged(const std::string& path) {
  if (::geteuid() != 0) {
    FileHandle h = 0;
    std::uint16_t code = FileOpenAppend(path.c_str(), h);
    if (code == 0) FileClose(h);
    return code;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(250);
    FileHandle h = 0;
    ::_exit(FileOpenAppend(path.c_str(), h));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint16_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 251);
}

TEST_F(FilesTest, AppendKeepsWhatIsThereAndAddsBytesUnchanged) {
  const std::string path = Path("PIL.K");
  Put(path, "earlier record\n");
  FileHandle h = 0;
  ASSERT_EQ(FileOpenAppend(path.c_str(), h), 0);
  EXPECT_EQ(Write(h, std::string("\n\r\n\r\0\xFF", 6)), 0);
  EXPECT_EQ(Write(h, ""), 0);  // a write of nothing changes nothing
  EXPECT_EQ(FileClose(h), 0);
  EXPECT_EQ(ReadFile(path), std::string("earlier record\n\n\r\n\r\0\xFF", 21));
}

TEST_F(FilesTest, CreateMakesAnEmptyFileOnlyWhenAbsent) {
  const std::string path = Path("PIL.K");
  FileHandle h = 0;
  ASSERT_EQ(FileCreate(path.c_str(), h), 0);
  EXPECT_EQ(Write(h, "abc"), 0);
  EXPECT_EQ(FileClose(h), 0);
  EXPECT_EQ(ReadFile(path), "abc");
  // An existing file is never emptied.
  EXPECT_EQ(FileCreate(path.c_str(), h), 5);
  EXPECT_EQ(ReadFile(path), "abc");
}

TEST_F(FilesTest, OpenFailuresGiveDosCodes) {
  Put(Path("plain"), "x");
  fs::create_directory(Path("sub"));
  struct Case {
    std::string Path;
    std::uint16_t Code;
  };
  const Case cases[] = {
      {Path("absent"), 2},
      {Path("nodir/PIL.K"), 2},
      {Path("plain/PIL.K"), 3},
      {Path("sub"), 5},
  };
  for (const Case& c : cases) {
    FileHandle h = 0;
    EXPECT_EQ(FileOpenAppend(c.Path.c_str(), h), c.Code) << c.Path;
  }
  FileHandle h = 0;
  EXPECT_EQ(FileCreate(Path("nodir/PIL.K").c_str(), h), 2);
}

TEST_F(FilesTest, UnwritableExistingFileIsAccessDeniedAndUntouched) {
  const std::string path = Path("PIL.K");
  Put(path, "keep me");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::all);
  EXPECT_EQ(OpenAppendUnprivileged(path), 5);
  EXPECT_EQ(ReadFile(path), "keep me");
}

// Appends "x" to path on a disk where no file grows past limit bytes:
// the code of the first write, or of the open when it fails.
std::uint16_t AppendOnAFullDisk(const std::string& path, rlim_t limit) {
  const testing_disk::FullDisk disk(limit);
  FileHandle h = 0;
  if (std::uint16_t code = FileOpenAppend(path.c_str(), h); code != 0) return code;
  const std::uint8_t x = 'x';
  const std::uint16_t code = FileWrite(h, &x, 1);
  FileClose(h);
  return code;
}

TEST_F(FilesTest, FullDiskIsAWriteErrorOnTheFirstWrite) {
  const std::string path = Path("records");
  Put(path, "earlier record\n");
  EXPECT_EQ(AppendOnAFullDisk(path, 15), 101);
  EXPECT_EQ(ReadFile(path), "earlier record\n");
  // Through a link named PIL.K as well.
  const std::string link = Path("PIL.K");
  fs::create_symlink(path, link);
  EXPECT_EQ(AppendOnAFullDisk(link, 15), 101);
  EXPECT_EQ(ReadFile(path), "earlier record\n");
  EXPECT_EQ(AppendOnAFullDisk(link, 16), 0) << "the limit is what refuses the write";
  EXPECT_EQ(ReadFile(path), "earlier record\nx");
}

// Only a regular file or a character device takes records, and opening never
// waits: a FIFO would hold the open until another program opened its other end.
TEST_F(FilesTest, NameThatLeadsToAFifoIsAccessDeniedAndADeviceIsWritten) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  // Another program reading the FIFO: the open would succeed.
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fs::create_symlink(Path("fifo"), Path("link to fifo"));
  fs::create_symlink("/dev/null", Path("link to null"));
  Put(Path("plain"), "x");
  fs::create_symlink(Path("plain"), Path("link to plain"));
  const struct {
    const char* name;
    std::uint16_t code;
  } cases[] = {
      {"fifo", 5},
      {"link to fifo", 5},
      {"link to null", 0},
      {"link to plain", 0},
  };
  for (const auto& c : cases) {
    FileHandle h = 0;
    const std::uint16_t code = FileOpenAppend(Path(c.name).c_str(), h);
    EXPECT_EQ(code, c.code) << c.name;
    if (code == 0) {
      EXPECT_EQ(Write(h, "y"), 0) << c.name;
      FileClose(h);
    }
    EXPECT_EQ(FileCreate(Path(c.name).c_str(), h), 5) << c.name << ": never created over";
  }
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the FIFO";
  ::close(reader);
  EXPECT_EQ(ReadFile(Path("plain")), "xy");
}

// A link to /dev/full: the device opens and every write fails as a full disk.
TEST_F(FilesTest, LinkToTheFullDeviceOpensAndFailsLikeAFullDisk) {
  fs::create_symlink("/dev/full", Path("PIL.K"));
  FileHandle h = 0;
  ASSERT_EQ(FileOpenAppend(Path("PIL.K").c_str(), h), 0);
  EXPECT_EQ(Write(h, "y"), 101);
  FileClose(h);
}

TEST_F(FilesTest, ClosedHandleIsNotOpen) {
  FileHandle h = 0;
  ASSERT_EQ(FileCreate(Path("f").c_str(), h), 0);
  ASSERT_EQ(FileClose(h), 0);
  EXPECT_EQ(Write(h, "x"), 103);
  EXPECT_EQ(FileClose(h), 103);
}

// The last failure keeps what was done, to which file, the code and errno,
// for the host's report of a run-time error.
TEST_F(FilesTest, LastFailureNamesTheOperationTheFileAndTheReason) {
  fs::create_directory(Path("PIL.K"));
  fs::create_symlink("/dev/full", Path("full"));
  FileHandle h = 0;
  ASSERT_EQ(FileOpenAppend(Path("PIL.K").c_str(), h), 5);
  ASSERT_TRUE(LastFileFailure().has_value());
  EXPECT_STREQ(LastFileFailure()->Operation, "open");
  EXPECT_EQ(LastFileFailure()->Name, Path("PIL.K"));
  EXPECT_EQ(LastFileFailure()->Code, 5);
  EXPECT_EQ(LastFileFailure()->Errno, EISDIR);

  EXPECT_EQ(FileCreate(Path("nodir/PIL.K").c_str(), h), 2);
  EXPECT_STREQ(LastFileFailure()->Operation, "create");
  EXPECT_EQ(LastFileFailure()->Errno, ENOENT);

  ASSERT_EQ(FileOpenAppend(Path("full").c_str(), h), 0);
  EXPECT_STREQ(LastFileFailure()->Operation, "create");  // a success leaves the last failure
  EXPECT_EQ(Write(h, "x"), 101);
  EXPECT_STREQ(LastFileFailure()->Operation, "write");
  EXPECT_EQ(LastFileFailure()->Name, Path("full"));
  EXPECT_EQ(LastFileFailure()->Code, 101);
  EXPECT_EQ(LastFileFailure()->Errno, ENOSPC);
  ASSERT_EQ(FileClose(h), 0);

  EXPECT_EQ(FileClose(h), 103);
  EXPECT_STREQ(LastFileFailure()->Operation, "close");
  EXPECT_EQ(LastFileFailure()->Name, "");
  EXPECT_EQ(LastFileFailure()->Code, 103);
}

}  // namespace
