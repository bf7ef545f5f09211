// DOS-style files over the host's: handles numbered from 5 as DOS numbers
// them after its standard handles, unbuffered writes, DOS error codes.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/stop_requests.h"

namespace {

constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kTooManyOpen = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kDiskWriteError = 101;
constexpr std::uint16_t kFileNotOpen = 103;
constexpr FileHandle kFirstHandle = 5;

std::map<FileHandle, int>& Open() {
  static std::map<FileHandle, int> open;
  return open;
}

std::uint16_t OpenError(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpen;
    default: return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR and the rest
  }
}

// Opens without ever waiting: a FIFO would hold open() until another
// program opened its other end. A regular file or a character device (a
// link to /dev/full is a disk that is always full) takes records; a FIFO, a
// socket, a block device or anything else the name leads to is access
// denied.
int OpenRegularFile(const char* name, int flags, std::uint16_t& code) {
  const int fd = pilk::RetryInterrupted([&] { return ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666); });
  if (fd < 0) {
    code = OpenError(errno);
    return -1;
  }
  struct stat status {};
  const int fileFlags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode)) || fileFlags < 0 ||
      ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    code = kAccessDenied;
    return -1;
  }
  return fd;
}

std::uint16_t OpenWith(const char* name, int flags, FileHandle& handle) {
  std::uint16_t code = 0;
  const int fd = OpenRegularFile(name, flags, code);
  if (fd < 0) return code;
  auto& open = Open();
  FileHandle h = kFirstHandle;
  while (open.count(h) != 0) ++h;
  if (h == 0) {  // every handle number in use
    ::close(fd);
    return kTooManyOpen;
  }
  open.emplace(h, fd);
  handle = h;
  return 0;
}

int FdOf(FileHandle handle) {
  auto it = Open().find(handle);
  return it == Open().end() ? -1 : it->second;
}

}  // namespace

std::uint16_t FileOpenAppend(const char* name, FileHandle& handle) {
  return OpenWith(name, O_WRONLY | O_APPEND, handle);
}

std::uint16_t FileCreate(const char* name, FileHandle& handle) {
  // Only ever creates a file that is not there: nothing is truncated.
  return OpenWith(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, handle);
}

std::uint16_t FileWrite(FileHandle handle, const std::uint8_t* bytes, std::uint16_t count) {
  int fd = FdOf(handle);
  if (fd < 0) return kFileNotOpen;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pilk::RetryInterrupted([&] { return ::write(fd, bytes + done, count - done); });
    if (n <= 0) return kDiskWriteError;  // ENOSPC, EDQUOT, EFBIG, EIO and every other failure
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint16_t FileClose(FileHandle handle) {
  int fd = FdOf(handle);
  if (fd < 0) return kFileNotOpen;
  Open().erase(handle);
  // The descriptor is gone after close whatever it reports; a failure means
  // the data did not reach the disk.
  if (::close(fd) != 0 && errno != EINTR) return kDiskWriteError;
  return 0;
}
