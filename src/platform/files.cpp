// DOS-style files over the host's: handles numbered from 5 as DOS numbers
// them after its standard handles, unbuffered writes, DOS error codes.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "platform/stop_requests.h"

namespace {

constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kTooManyOpen = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kDiskWriteError = 101;
constexpr std::uint16_t kFileNotOpen = 103;
constexpr FileHandle kFirstHandle = 5;

struct OpenFile {
  int Fd;
  std::string Name;
};

std::map<FileHandle, OpenFile>& Open() {
  static std::map<FileHandle, OpenFile> open;
  return open;
}

std::optional<FileFailure>& Failure() {
  static std::optional<FileFailure> failure;
  return failure;
}

std::uint16_t Failed(const char* operation, std::string name, std::uint16_t code, int error) {
  Failure() = FileFailure{operation, std::move(name), code, error};
  return code;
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
// denied. Returns the descriptor, or -1 with the failure noted.
int OpenWithoutWaiting(const char* operation, const char* name, int flags, std::uint16_t& code) {
  const int fd = pilk::RetryInterrupted([&] { return ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666); });
  if (fd < 0) {
    const int error = errno;
    // A FIFO that no program reads refuses a writer that does not wait.
    struct stat status {};
    const bool fifo = error == ENXIO && ::stat(name, &status) == 0 && S_ISFIFO(status.st_mode);
    code = Failed(operation, name, OpenError(error), fifo ? 0 : error);
    if (fifo) Failure()->Reason = "not a regular file";
    return -1;
  }
  struct stat status {};
  const bool statted = ::fstat(fd, &status) == 0;
  const int error = errno;
  const bool writable = statted && (S_ISREG(status.st_mode) || S_ISCHR(status.st_mode));
  const int fileFlags = writable ? ::fcntl(fd, F_GETFL) : -1;
  if (!writable || fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    const int failure = writable ? errno : !statted ? error : S_ISDIR(status.st_mode) ? EISDIR : 0;
    ::close(fd);
    code = Failed(operation, name, kAccessDenied, failure);
    if (failure == 0) Failure()->Reason = "not a regular file";
    return -1;
  }
  return fd;
}

std::uint16_t OpenWith(const char* operation, const char* name, int flags, FileHandle& handle) {
  std::uint16_t code = 0;
  const int fd = OpenWithoutWaiting(operation, name, flags, code);
  if (fd < 0) return code;
  auto& open = Open();
  FileHandle h = kFirstHandle;
  while (open.count(h) != 0) ++h;
  if (h == 0) {  // every handle number in use
    ::close(fd);
    return Failed(operation, name, kTooManyOpen, EMFILE);
  }
  open.emplace(h, OpenFile{fd, name});
  handle = h;
  return 0;
}

const OpenFile* Find(FileHandle handle) {
  auto it = Open().find(handle);
  return it == Open().end() ? nullptr : &it->second;
}

}  // namespace

std::uint16_t FileOpenAppend(const char* name, FileHandle& handle) {
  return OpenWith("open", name, O_WRONLY | O_APPEND, handle);
}

std::uint16_t FileCreate(const char* name, FileHandle& handle) {
  // Only ever creates a file that is not there: nothing is truncated.
  return OpenWith("create", name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, handle);
}

std::uint16_t FileWrite(FileHandle handle, const std::uint8_t* bytes, std::uint16_t count) {
  const OpenFile* file = Find(handle);
  if (file == nullptr) return Failed("write", "", kFileNotOpen, 0);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pilk::RetryInterrupted([&] { return ::write(file->Fd, bytes + done, count - done); });
    // ENOSPC, EDQUOT, EFBIG, EIO and every other failure
    if (n <= 0) return Failed("write", file->Name, kDiskWriteError, n < 0 ? errno : 0);
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint16_t FileClose(FileHandle handle) {
  const OpenFile* file = Find(handle);
  if (file == nullptr) return Failed("close", "", kFileNotOpen, 0);
  const OpenFile closing = *file;
  Open().erase(handle);
  // The descriptor is gone after close whatever it reports; a failure means
  // the data did not reach the disk.
  if (::close(closing.Fd) != 0 && errno != EINTR) return Failed("close", closing.Name, kDiskWriteError, errno);
  return 0;
}

const std::optional<FileFailure>& LastFileFailure() { return Failure(); }
