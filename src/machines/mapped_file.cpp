// Opening and mapping a machine file, and reading it without letting a
// fault end the process.
//
// A read from the mapping that the kernel cannot serve (the file was cut
// short, the disk failed) raises SIGBUS. Each read is made with a jump
// buffer armed for the thread; the handler, installed once, jumps back
// into the read, which throws. A SIGBUS anywhere else goes on to whatever
// handled it before.
#include "machines/mapped_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "machines/file_io.h"
#include "platform/block_copy.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace pilk {
namespace {

// The jump buffer of the read in progress on this thread, if any.
thread_local sigjmp_buf* volatile t_readInProgress = nullptr;
struct sigaction g_previousHandler {};

extern "C" void OnReadFault(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_readInProgress; jump != nullptr) {
    t_readInProgress = nullptr;
    siglongjmp(*jump, 1);
  }
  // Not a read of a mapped file: the handler that was there before acts.
  if ((g_previousHandler.sa_flags & SA_SIGINFO) != 0 && g_previousHandler.sa_sigaction != nullptr) {
    g_previousHandler.sa_sigaction(signal, info, context);
  } else if (g_previousHandler.sa_handler == SIG_DFL) {
    // Raised again under the default action once this handler returns.
    sigaction(signal, &g_previousHandler, nullptr);
    raise(signal);
  } else if (g_previousHandler.sa_handler != SIG_IGN) {
    g_previousHandler.sa_handler(signal);
  }
}

void InstallReadFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnReadFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previousHandler);
  });
}

// Copies count bytes with the jump buffer armed; false when the read faulted.
bool GuardedCopy(std::uint8_t* out, const std::uint8_t* from, std::size_t count) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    // The handler ran with SIGBUS blocked and did not return: unblock it.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  t_readInProgress = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // armed before the first byte is read
  CopyBlock(out, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_readInProgress = nullptr;
  return true;
}

// Closes a descriptor at the end of the scope unless it is kept.
struct Descriptor {
  int Fd;
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  int Keep() { return std::exchange(Fd, -1); }
};

const char* KindName(MappedFile::Kind kind) {
  return kind == MappedFile::Kind::MemoryImage ? "memory image" : "snapshot file";
}

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::Open(const std::string& path, Kind kind) {
  // Non-blocking, so that a FIFO or a device does not hang the open.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  const std::string name = Printable(path);
  if (file.Fd < 0) throw HostError(name + ": cannot open: " + std::strerror(errno));
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) throw HostError(name + ": cannot read: " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw HostError(name + ": is a folder, not a " + KindName(kind));
  if (!S_ISREG(info.st_mode))
    throw HostError(name + ": not a " + std::string(KindName(kind)) + " (not a regular file)");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint8_t* bytes = nullptr;
  if (size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.Fd, 0);
    if (mapped == MAP_FAILED) throw HostError(name + ": cannot map: " + std::strerror(errno));
    bytes = static_cast<const std::uint8_t*>(mapped);
  }
  InstallReadFaultHandler();
  return std::shared_ptr<const MappedFile>(new MappedFile(path, kind, file.Keep(), bytes, size));
}

MappedFile::MappedFile(std::string path, Kind kind, int fd, const std::uint8_t* bytes, std::uint64_t size)
    : path_(std::move(path)), kind_(kind), fd_(fd), bytes_(bytes), size_(size) {}

MappedFile::~MappedFile() {
  ahead_.reset();  // the threads stop before the mapping and the file go
  pages_.reset();
  if (bytes_ != nullptr) ::munmap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(size_));
  ::close(fd_);
}

void MappedFile::Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  if (count == 0) return;
  const bool continues = runEnd_ != ~std::uint64_t{0} && offset + NearRead >= runEnd_ && offset <= runEnd_ + NearRead;
  runBytes_ = continues ? runBytes_ + count : count;
  runEnd_ = offset + count;
  std::size_t done = 0;
  if (runBytes_ < MappedRun) {
    if (pages_ && pages_->Take(offset, out, count)) return;
    if (ReadAt(fd_, offset, out, count, done)) return;
  }
  if (!ahead_) ahead_ = std::make_unique<ReadAhead>(bytes_, size_, ReleaseStretch, MappedAhead);
  ahead_->At(offset + done);
  if (!GuardedCopy(out + done, bytes_ + offset + done, count - done)) ReadFailed(offset + done, count - done);
  Touch(offset + done, count - done);
}

void MappedFile::WillRead(std::uint64_t offset, std::size_t count) const {
  if (count == 0 || offset >= size_) return;
  if (!pages_) pages_ = std::make_unique<PageReadAhead>(fd_);
  pages_->Want(offset, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
}

std::uint8_t MappedFile::Byte(std::uint64_t offset) const {
  std::uint8_t byte = 0;
  if (!GuardedCopy(&byte, bytes_ + offset, 1)) ReadFailed(offset, 1);
  Touch(offset, 1);
  return byte;
}

void MappedFile::Touch(std::uint64_t offset, std::size_t count) const {
  const std::uint64_t first = offset / ReleaseStretch;
  const std::uint64_t last = (offset + count - 1) / ReleaseStretch;
  if (first == lastStretch_ && last == first) return;  // the usual read: where the last one was
  for (std::uint64_t s = first; s <= last; ++s) {
    bool noted = false;
    for (std::size_t i = 0; i < heldCount_ && !noted; ++i) noted = held_[i] == s;
    if (noted) continue;
    if (heldCount_ >= (ahead_ ? HeldWithReadAhead : HeldStretches)) ReleaseHeld();  // which empties the list
    if (heldCount_ < HeldStretches) held_[heldCount_++] = s;
  }
  lastStretch_ = last;
}

void MappedFile::ReleaseHeld() const {
  // The thread mapping ahead drops them, when there is one.
  if (ahead_) {
    ahead_->Drop(held_, heldCount_);
  } else {
    for (std::size_t i = 0; i < heldCount_; ++i)
      DropMapped(bytes_, held_[i] * ReleaseStretch, std::min((held_[i] + 1) * ReleaseStretch, size_));
  }
  heldCount_ = 0;
}

// Says why a read faulted: the file is now shorter than the bytes read, or
// reading them fails (the error a plain read gives, else an I/O error).
void MappedFile::ReadFailed(std::uint64_t offset, std::size_t count) const {
  const std::string what = kind_ == Kind::MemoryImage ? "the image" : "the snapshot";
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < offset + count)
    throw MemoryReadError(Printable(path_) + ": " + what + " shrank while it was read");
  std::vector<std::uint8_t> probe(std::min<std::size_t>(count, 4096));
  int error = EIO;
  if (::pread(fd_, probe.data(), probe.size(), static_cast<off_t>(offset)) < 0) error = errno;
  throw MemoryReadError(Printable(path_) + ": cannot read " + what + ": " + std::strerror(error));
}

}  // namespace pilk
