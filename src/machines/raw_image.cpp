// A raw image of a PC's physical memory: byte k of the file is the byte at
// linear address k. The file is mapped read-only, never read whole and never
// written, so an image of gigabytes costs no more than one of a megabyte.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "machines/machines.h"
#include "platform/machine.h"

namespace pilk {
namespace {

class RawImage final : public PhysicalMemory {
 public:
  RawImage(std::string path, const std::uint8_t* bytes, std::uint64_t size)
      : path_(std::move(path)), bytes_(bytes), size_(size) {}
  ~RawImage() override {
    if (bytes_ != nullptr) munmap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(size_));
  }
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  std::uint8_t Read(std::uint64_t address) const override { return address < size_ ? bytes_[address] : 0xFF; }

  void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const override {
    std::size_t inside = 0;
    if (address < size_) inside = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - address));
    if (inside > 0) std::memcpy(out, bytes_ + address, inside);
    if (inside < count) std::memset(out + inside, 0xFF, count - inside);
  }

  std::uint64_t End() const override { return size_; }
  std::string Kind() const override { return "raw image"; }
  std::vector<MemorySegment> Segments() const override {
    if (size_ == 0) return {};
    return {MemorySegment{0, size_, "RAM"}};
  }
  std::string Path() const override { return path_; }
  std::uint64_t ContiguousEnd(std::uint64_t from) const override { return from < size_ ? size_ : 0; }

 private:
  std::string path_;
  const std::uint8_t* bytes_;
  std::uint64_t size_;
};

// Closes a descriptor at the end of the scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::shared_ptr<const PhysicalMemory> OpenRawImage(const std::string& path) {
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};  // a FIFO must not hang the open
  if (file.fd < 0) throw HostError(path + ": cannot open the memory image: " + std::strerror(errno));
  struct stat info {};
  if (fstat(file.fd, &info) != 0) throw HostError(path + ": cannot read the memory image: " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw HostError(path + ": not a memory image (not a regular file)");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint8_t* bytes = nullptr;
  if (size > 0) {
    void* mapped = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED) throw HostError(path + ": cannot map the memory image: " + std::strerror(errno));
    bytes = static_cast<const std::uint8_t*>(mapped);
  }
  return std::make_shared<RawImage>(path, bytes, size);
}

}  // namespace pilk
