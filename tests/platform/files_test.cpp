// DOS-style files: append without truncating, create only when absent, the
// error codes of full disks and refused opens.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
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

TEST_F(FilesTest, FullDiskIsAWriteErrorOnTheFirstWrite) {
  FileHandle h = 0;
  ASSERT_EQ(FileOpenAppend("/dev/full", h), 0);
  EXPECT_EQ(Write(h, "x"), 101);
  EXPECT_EQ(FileClose(h), 0);
  // Through a link named PIL.K as well.
  const std::string link = Path("PIL.K");
  fs::create_symlink("/dev/full", link);
  ASSERT_EQ(FileOpenAppend(link.c_str(), h), 0);
  EXPECT_EQ(Write(h, "\n\r\n\r   *** "), 101);
  FileClose(h);
}

TEST_F(FilesTest, ClosedHandleIsNotOpen) {
  FileHandle h = 0;
  ASSERT_EQ(FileCreate(Path("f").c_str(), h), 0);
  ASSERT_EQ(FileClose(h), 0);
  EXPECT_EQ(Write(h, "x"), 103);
  EXPECT_EQ(FileClose(h), 103);
}

}  // namespace
