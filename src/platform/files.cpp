// DOS-style files over the host's: handles numbered from 5 as DOS numbers
// them after its standard handles, DOS error codes, an advisory lock, and
// writes kept in a buffer and written in pieces.
//
// A write to a regular file goes into the file's buffer; the buffer is
// written out when it is full, when the file is closed and when the program
// ends. Space for the buffered bytes is set aside in the file first
// (fallocate, keeping the file's size), so that a full disk cannot refuse
// them later: where the space cannot be set aside, the buffer is written out
// and from then on every write goes straight to the file, as it did before
// there was a buffer. So a full disk stops a save at the byte that does not
// fit, at the same point of the program, with every byte before it in the
// file. Any other failure of a buffered write (a failing disk) is reported
// when the buffer is written out; what could be written is in the file.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "platform/file_failure.h"
#include "platform/stop_requests.h"

namespace {

constexpr FileHandle kFirstHandle = 5;

// A file's buffer, and the steps in which space is set aside for it.
constexpr std::size_t kBufferBytes = std::size_t{64} * 1024;

struct OpenFile {
  int Fd = -1;
  std::string Name;
  // Buffered writes; false for what is no regular file and once space can
  // no longer be set aside: then every write goes straight to the file.
  bool Buffered = false;
  std::unique_ptr<std::uint8_t[]> Buffer;
  std::size_t Pending = 0;
  bool SizeKnown = false;
  std::uint64_t Written = 0;                    // the file's size: where the buffered bytes go
  std::uint64_t Reserved = 0;                   // space is set aside up to here
  bool Reserving = true;                        // false where the file system cannot set space aside
  std::uint64_t SizeLimit = ~std::uint64_t{0};  // the process's file size limit (RLIMIT_FSIZE)
};

std::uint16_t Flush(OpenFile& f);

// The open files. Whatever is still buffered when the process exits is
// written out then (a host error in the middle of a save ends the process
// without closing the file).
struct OpenFiles {
  std::map<FileHandle, OpenFile> Files;
  ~OpenFiles() {
    for (auto& [handle, file] : Files) {
      Flush(file);
      ::close(file.Fd);
    }
  }
};

std::map<FileHandle, OpenFile>& Open() {
  static OpenFiles open;
  return open.Files;
}

// The file of the last look-up: a save writes its record a byte at a time.
FileHandle g_lastHandle = 0;
OpenFile* g_lastFile = nullptr;

OpenFile* Look(FileHandle handle) {
  auto it = Open().find(handle);
  if (it == Open().end()) return nullptr;
  g_lastHandle = handle;
  g_lastFile = &it->second;
  return g_lastFile;
}

inline OpenFile* Find(FileHandle handle) {
  return handle == g_lastHandle && g_lastFile != nullptr ? g_lastFile : Look(handle);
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
    case ENOENT: return FileNotFound;
    case ENOTDIR: return FilePathNotFound;
    case EMFILE:
    case ENFILE: return FileTooManyOpen;
    default: return FileAccessDenied;  // EACCES, EPERM, EROFS, EISDIR and the rest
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
    code = Failed(operation, name, FileAccessDenied, failure);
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
    return Failed(operation, name, FileTooManyOpen, EMFILE);
  }
  OpenFile file;
  file.Fd = fd;
  file.Name = name;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    file.Buffered = true;
    file.Buffer = std::make_unique<std::uint8_t[]>(kBufferBytes);
  }
  open.emplace(h, std::move(file));
  handle = h;
  return 0;
}

// Writes all count bytes of the file; on a failure the bytes that fit are
// written and the rest are not. Returns 0 or 101 (noted as the last failure).
std::uint16_t WriteAll(const OpenFile& f, const std::uint8_t* bytes, std::size_t count, std::size_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t n = pilk::RetryInterrupted([&] { return ::write(f.Fd, bytes + done, count - done); });
    // ENOSPC, EDQUOT, EFBIG, EIO and every other failure
    if (n <= 0) return Failed("write", f.Name, FileDiskWriteError, n < 0 ? errno : 0);
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes the buffer out; what a failure leaves unwritten is dropped.
std::uint16_t Flush(OpenFile& f) {
  if (f.Pending == 0) return 0;
  std::size_t done = 0;
  const std::uint16_t code = WriteAll(f, f.Buffer.get(), f.Pending, done);
  f.Written += done;
  f.Pending = 0;
  return code;
}

// Sets space aside up to end (and a buffer's worth beyond); false when the
// file system has no room for it.
bool Reserve(OpenFile& f, std::uint64_t end) {
  // Past the file size limit no byte fits, whatever the disk holds.
  if (end > f.SizeLimit) return false;
  if (end <= f.Reserved || !f.Reserving) return true;
  const std::uint64_t from = std::max(f.Reserved, f.Written);
  const std::uint64_t upTo = end + kBufferBytes;
  int result;
  do {
    result = ::fallocate(f.Fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(upTo - from));
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    f.Reserved = std::min(upTo, f.SizeLimit);
    return true;
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return false;
  // A file system that cannot set space aside at all: the bytes stay
  // buffered, and a full disk is reported when they are written out.
  f.Reserving = false;
  f.Reserved = f.SizeLimit;
  return true;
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
  OpenFile* f = Find(handle);
  if (f == nullptr) return Failed("write", "", FileNotOpen, 0);
  // The usual write: bytes that fit the buffer and the space set aside.
  if (f->Buffered && f->SizeKnown && f->Pending + count <= kBufferBytes &&
      f->Written + f->Pending + count <= f->Reserved) {
    if (count == 1) {
      f->Buffer[f->Pending++] = bytes[0];
    } else {
      std::memcpy(f->Buffer.get() + f->Pending, bytes, count);
      f->Pending += count;
    }
    return 0;
  }
  std::size_t done = 0;
  if (!f->Buffered) return WriteAll(*f, bytes, count, done);
  if (count == 0) return 0;
  if (!f->SizeKnown) {
    // The file's end, taken at the first write: after the lock, so that a
    // save that held it has ended.
    struct stat info {};
    if (::fstat(f->Fd, &info) == 0) f->Written = static_cast<std::uint64_t>(info.st_size);
    f->Reserved = f->Written;
    f->SizeKnown = true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) f->SizeLimit = limit.rlim_cur;
  }
  if (f->Pending + count > kBufferBytes) {
    if (const std::uint16_t code = Flush(*f); code != 0) return code;
  }
  if (!Reserve(*f, f->Written + f->Pending + count)) {
    // No room left to set aside: the disk is (nearly) full. What is
    // buffered has its space; everything after it goes straight to the
    // file, so that the write that does not fit is the one that fails.
    if (const std::uint16_t code = Flush(*f); code != 0) return code;
    f->Buffered = false;
    return WriteAll(*f, bytes, count, done);
  }
  std::memcpy(f->Buffer.get() + f->Pending, bytes, count);
  f->Pending += count;
  return 0;
}

std::uint16_t FileLock(FileHandle handle) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return Failed("lock", "", FileNotOpen, 0);
  // Tried again every 10 ms rather than waited for in the kernel, so that
  // the break key and a termination signal end the wait at once.
  for (;;) {
    if (::flock(f->Fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return 0;  // no locks here (a file system without them)
    pilk::ActOnStopRequests(true);
    const timespec pause{0, 10L * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

std::uint16_t FileClose(FileHandle handle) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return Failed("close", "", FileNotOpen, 0);
  std::uint16_t code = Flush(*f);
  const int fd = f->Fd;
  const std::string name = f->Name;
  Open().erase(handle);
  g_lastFile = nullptr;
  // The descriptor is gone after close whatever it reports; a failure means
  // the data did not reach the disk. Closing also releases the lock.
  if (::close(fd) != 0 && errno != EINTR && code == 0) code = Failed("close", name, FileDiskWriteError, errno);
  return code;
}

void FileCloseAll() {
  while (!Open().empty()) FileClose(Open().begin()->first);
}

const std::optional<FileFailure>& LastFileFailure() { return Failure(); }
