// Opening and mapping a machine file.
#include "machines/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/block_copy.h"
#include "platform/machine.h"

namespace pilk {
namespace {

// Closes a descriptor at the end of the scope.
struct Descriptor {
  int Fd;
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::Open(const std::string& path, const std::string& kind) {
  // Non-blocking, so that a FIFO or a device does not hang the open.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.Fd < 0) throw HostError(path + ": cannot open: " + std::strerror(errno));
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) throw HostError(path + ": cannot read: " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw HostError(path + ": is a folder, not a " + kind);
  if (!S_ISREG(info.st_mode)) throw HostError(path + ": not a " + kind + " (not a regular file)");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint8_t* bytes = nullptr;
  if (size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.Fd, 0);
    if (mapped == MAP_FAILED) throw HostError(path + ": cannot map: " + std::strerror(errno));
    bytes = static_cast<const std::uint8_t*>(mapped);
  }
  // The descriptor stays open for the reads that do not go through the mapping.
  const int fd = file.Fd;
  file.Fd = -1;
  return std::shared_ptr<const MappedFile>(new MappedFile(path, fd, bytes, size));
}

MappedFile::MappedFile(std::string path, int fd, const std::uint8_t* bytes, std::uint64_t size)
    : path_(std::move(path)), fd_(fd), bytes_(bytes), size_(size) {}

MappedFile::~MappedFile() {
  if (bytes_ != nullptr) ::munmap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(size_));
  ::close(fd_);
}

void MappedFile::Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  if (count == 0) return;
  const bool continues = runEnd_ != ~std::uint64_t{0} && offset + NearRead >= runEnd_ && offset <= runEnd_ + NearRead;
  runBytes_ = continues ? runBytes_ + count : count;
  runEnd_ = offset + count;
  std::size_t done = 0;
  if (runBytes_ < MappedRun && ReadFromFile(offset, out, count, done)) return;
  CopyBlock(out + done, bytes_ + offset + done, count - done);
  Touch(offset + done, count - done);
}

bool MappedFile::ReadFromFile(std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& done) const {
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint8_t MappedFile::Byte(std::uint64_t offset) const {
  const std::uint8_t b = bytes_[offset];
  Touch(offset, 1);
  return b;
}

void MappedFile::Touch(std::uint64_t offset, std::size_t count) const {
  const std::uint64_t first = offset / ReleaseStretch;
  const std::uint64_t last = (offset + count - 1) / ReleaseStretch;
  if (first == lastStretch_ && last == first) return;  // the usual read: where the last one was
  for (std::uint64_t s = first; s <= last; ++s) {
    bool noted = false;
    for (std::size_t i = 0; i < heldCount_ && !noted; ++i) noted = held_[i] == s;
    if (noted) continue;
    if (heldCount_ == HeldStretches) ReleaseHeld();
    held_[heldCount_++] = s;
  }
  lastStretch_ = last;
}

void MappedFile::ReleaseHeld() const {
  // The pages of a private read-only file mapping are the page cache's:
  // dropping them from the mapping loses nothing. A failure only leaves
  // them resident.
  for (std::size_t i = 0; i < heldCount_; ++i) {
    const std::uint64_t from = held_[i] * ReleaseStretch;
    const std::uint64_t to = std::min(from + ReleaseStretch, size_);
    ::madvise(const_cast<std::uint8_t*>(bytes_) + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
  }
  heldCount_ = 0;
}

}  // namespace pilk
