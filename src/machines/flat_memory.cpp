// Flat runs of bytes: the one place where bytes are copied out of a mapped
// file or a held buffer, and where absent bytes read as 0xFF.
#include "machines/flat_memory.h"

#include <algorithm>
#include <cstring>

namespace pilk {

// Reads bytes from one of two sources, a window of a mapped file or a held vector, chosen by
// whether file_ is set. Positions are compared with size_ before offset_ is added, so they are
// relative to the window.
FlatBytes::FlatBytes(std::shared_ptr<const MappedFile> file, std::uint64_t offset, std::uint64_t size)
    : file_(std::move(file)), offset_(offset), size_(size) {}

// size_ is declared before held_, so the size is taken before the vector is moved from.
FlatBytes::FlatBytes(std::vector<std::uint8_t> bytes) : size_(bytes.size()), held_(std::move(bytes)) {}

std::uint8_t FlatBytes::Read(std::uint64_t at) const {
  if (at >= size_) return 0xFF;
  return file_ ? file_->Byte(offset_ + at) : held_[static_cast<std::size_t>(at)];
}

void FlatBytes::ReadBlock(std::uint64_t at, std::uint8_t* out, std::size_t count) const {
  std::size_t inside = 0;
  // With 10 bytes, a read of 4 at 8 copies 2 and fills 2 with 0xFF.
  if (at < size_) inside = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
  if (inside > 0) {
    if (file_) {
      file_->Copy(offset_ + at, out, inside);
    } else {
      std::memcpy(out, held_.data() + at, inside);
    }
  }
  if (inside < count) std::memset(out + inside, 0xFF, count - inside);
}

void FlatBytes::WillRead(std::uint64_t at, std::size_t count) const {
  if (file_ && at < size_)
    file_->WillRead(offset_ + at, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at)));
}

FlatMemory::FlatMemory(const std::shared_ptr<const MappedFile>& file)
    : bytes_(file, 0, file->Size()), kind_("raw image"), path_(file->Path()) {
  // An empty file gets no segment at all.
  if (file->Size() > 0) segments_.push_back(MemorySegment{0, file->Size(), "RAM"});
}

FlatMemory::FlatMemory(std::vector<std::uint8_t> bytes, std::string kind, std::vector<MemorySegment> segments)
    : bytes_(std::move(bytes)), kind_(std::move(kind)), segments_(std::move(segments)) {}

}  // namespace pilk
