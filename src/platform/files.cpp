// DOS-style files over the host's: handles numbered from 5 as DOS numbers
// them after its standard handles, unbuffered writes, DOS error codes.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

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

std::uint16_t OpenWith(const char* operation, const char* name, int flags, FileHandle& handle) {
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(operation, name, OpenError(errno), errno);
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
    ssize_t n = ::write(file->Fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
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
