// Opening and mapping a machine file.
#include "machines/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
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
  return std::shared_ptr<const MappedFile>(new MappedFile(path, bytes, size));
}

MappedFile::MappedFile(std::string path, const std::uint8_t* bytes, std::uint64_t size)
    : path_(std::move(path)), bytes_(bytes), size_(size) {}

MappedFile::~MappedFile() {
  if (bytes_ != nullptr) ::munmap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(size_));
}

void MappedFile::Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  if (count > 0) std::memcpy(out, bytes_ + offset, count);
}

std::uint8_t MappedFile::Byte(std::uint64_t offset) const { return bytes_[offset]; }

}  // namespace pilk
