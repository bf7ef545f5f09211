// DOS-style files: append without truncating, create only when absent, the
// error codes of full disks and refused opens, only regular files and
// devices, writes in pieces that keep every byte before a failure, and the
// lock that keeps two writers apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stop_requests.h"
#include "support/full_disk.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pilk_test::ReadFile;

class FilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.File(name); }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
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

// The bytes a record of n bytes holds: every value, in a pattern that an
// out-of-order or repeated piece would break.
std::string Record(std::size_t n) {
  std::string r(n, '\0');
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return r;
}

TEST_F(FilesTest, WritesInPiecesKeepEveryByteInOrder) {
  const std::string path = Path("PIL.K");
  Put(path, "earlier record");
  const std::string record = Record(300000);  // more than a buffer's worth, several times
  FileHandle h = 0;
  ASSERT_EQ(FileOpenAppend(path.c_str(), h), 0);
  ASSERT_EQ(FileLock(h), 0);
  std::size_t at = 0;
  for (std::size_t step = 0; at < record.size(); ++step) {
    // Single bytes, as a save writes its text, and longer runs, as its header.
    const std::size_t n = std::min<std::size_t>(record.size() - at, step % 7 == 0 ? 1 + step % 300 : 1);
    ASSERT_EQ(Write(h, record.substr(at, n)), 0) << at;
    at += n;
  }
  ASSERT_EQ(FileClose(h), 0);
  EXPECT_EQ(ReadFile(path), "earlier record" + record);
  EXPECT_EQ(fs::file_size(path), 14 + record.size()) << "the file's size is what was written";
}

TEST_F(FilesTest, TheProgramsEndWritesOutWhatIsBuffered) {
  const std::string path = Path("PIL.K");
  FileHandle h = 0;
  ASSERT_EQ(FileCreate(path.c_str(), h), 0);
  ASSERT_EQ(Write(h, "a record cut short by the end of the program"), 0);
  FileCloseAll();
  EXPECT_EQ(ReadFile(path), "a record cut short by the end of the program");
  EXPECT_EQ(Write(h, "x"), 103) << "closed by the end";
}

// Runs body in a child process; its exit code, or 77 when it skips.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Writes the record a byte at a time after the file's earlier bytes, as a
// save does, and notes where the first failure came: the index of the
// failing write, record.size() for the close, -1 for none.
long WriteUntilFailure(const std::string& path, const std::string& record) {
  FileHandle h = 0;
  if (FileOpenAppend(path.c_str(), h) != 0) return -2;
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (FileWrite(h, reinterpret_cast<const std::uint8_t*>(&record[i]), 1) != 0) {
      FileClose(h);
      return static_cast<long>(i);
    }
  }
  return FileClose(h) != 0 ? static_cast<long>(record.size()) : -1;
}

// A file size limit (the file system refusing bytes past it): the bytes
// before the limit are in the file, none after it, and the failure is
// reported.
TEST_F(FilesTest, AFailedWriteKeepsEveryByteBeforeIt) {
  const std::string path = Path("PIL.K");
  Put(path, "earlier record");
  const std::string record = Record(200000);
  const std::size_t limit = 150001;  // inside the third buffer's worth
  const int code = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 77;
    const long failed = WriteUntilFailure(path, record);
    return failed >= 0 ? 0 : 1;
  });
  if (code == 77) GTEST_SKIP() << "no file size limit to be had";
  EXPECT_EQ(code, 0) << "the failure is reported, by a write or by the close";
  EXPECT_EQ(ReadFile(path), "earlier record" + record.substr(0, limit - 14));
}

// A full disk stops the writes at the byte that does not fit, the same
// byte as for writes that are not buffered, with every byte before it in
// the file: a small file system of its own (a mount namespace, where the
// system lets the tests have one).
TEST_F(FilesTest, AFullDiskFailsTheWriteOfTheFirstByteThatDoesNotFit) {
  const std::string mount = Path("small");
  fs::create_directory(mount);
  const std::string record = Record(400000);
  const int code = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0) return 77;
    // Unbuffered: one write() a byte, where the disk refuses the first one.
    const std::string plain = mount + "/plain";
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    std::size_t fits = 0;
    while (fits < record.size() && ::write(fd, &record[fits], 1) == 1) ++fits;
    ::close(fd);
    if (fits == record.size()) return 3;  // the disk did not fill
    // The same room again, for the files service.
    ::unlink(plain.c_str());
    const std::string pilk = mount + "/PIL.K";
    std::ofstream(pilk, std::ios::binary) << "";
    const long failed = WriteUntilFailure(pilk, record);
    if (failed != static_cast<long>(fits)) return 4;
    std::ifstream in(pilk, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    return kept == record.substr(0, fits) ? 0 : 5;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace for a small file system";
  EXPECT_EQ(code, 0) << "3: the disk did not fill; 4: another write failed; 5: the file holds other bytes";
}

// Another program holding the lock keeps FileLock waiting; a termination
// request ends the wait as it ends the program.
TEST_F(FilesTest, TheLockWaitsForItsHolderAndATerminationEndsTheWait) {
  const std::string path = Path("PIL.K");
  Put(path, "");
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  FileHandle h = 0;
  ASSERT_EQ(FileOpenAppend(path.c_str(), h), 0);
  std::atomic<int> ended{-1};
  std::thread waiter([&] {
    try {
      ended = FileLock(h);
    } catch (const ProgramEnded& end) {
      ended = 1000 + end.ExitCode;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pilk::RequestTermination(SIGTERM);
  waiter.join();
  pilk::ResetStopRequests();
  EXPECT_EQ(ended.load(), 1000 + 128 + SIGTERM) << "FileLock returned while another held the lock";

  // Once the holder lets go, the lock is had at once.
  ::close(other);
  ASSERT_EQ(FileOpenAppend(path.c_str(), h), 0);
  EXPECT_EQ(FileLock(h), 0);
  // And held until the file is closed: another cannot take it meanwhile.
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(FileClose(h), 0);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
}

}  // namespace
