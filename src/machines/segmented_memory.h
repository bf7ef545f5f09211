// The memory an ELF core describes: every PT_LOAD segment stands at its
// physical address; bytes past a segment's file bytes up to its memory size
// are zeros; segments with no file bytes (MMIO ranges) and the gaps between
// segments are absent and read as 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machines/elf_core.h"
#include "machines/flat_memory.h"
#include "machines/mapped_file.h"
#include "platform/machine.h"

namespace pilk {

class SegmentedMemory final : public PhysicalMemory {
 public:
  SegmentedMemory(std::shared_ptr<const MappedFile> file, const ElfCoreHeaders& core);

  std::uint8_t Read(std::uint64_t address) const override;
  void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const override;
  void WillRead(std::uint64_t address, std::size_t count) const override;
  std::uint64_t End() const override { return end_; }
  std::string Kind() const override { return elf64_ ? "ELF64 core" : "ELF32 core"; }
  std::string Path() const override { return file_->Path(); }
  std::vector<MemorySegment> Segments() const override;
  std::uint64_t ContiguousEnd(std::uint64_t from) const override;

 private:
  struct Segment {
    LoadSegment Load;
    FlatBytes Bytes;  // the segment's file bytes
    std::uint8_t ByteAt(std::uint64_t address) const;
  };

  // The segment holding address, or null in a gap; the first segment at or
  // above address.
  const Segment* Find(std::uint64_t address) const;
  std::vector<Segment>::const_iterator After(std::uint64_t address) const;
  // Copies from one segment or gap; returns the bytes copied.
  std::size_t ReadRun(std::uint64_t address, std::uint8_t* out, std::size_t count) const;
  void BuildIndex();

  std::shared_ptr<const MappedFile> file_;
  bool elf64_ = false;
  std::vector<Segment> segments_;  // by address
  // For each segment, the end of the RAM that runs on from it without a
  // gap: over the touching segments after it that hold bytes in the file.
  std::vector<std::uint64_t> runEnds_;
  std::uint64_t end_ = 0;  // past the highest present byte
  // One entry per 4 KB page below indexedEnd_: the segment that holds the
  // whole page, AbsentPage, or MixedPage when segments or a gap share it.
  std::uint64_t indexedEnd_ = 0;
  std::vector<std::uint32_t> pages_;
};

}  // namespace pilk
