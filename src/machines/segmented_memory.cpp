// Reading the memory of an ELF core. Byte reads below 256 MB go through a
// flat index of 4 KB pages, so that conventional memory, the high memory
// area and the first megabytes of extended memory cost one table look-up
// per byte.
#include "machines/segmented_memory.h"

#include <algorithm>
#include <cstring>

#include "machines/formats_common.h"

namespace pilk {
namespace {

constexpr std::uint64_t PageShift = 12;
constexpr std::uint64_t PageSize = std::uint64_t{1} << PageShift;
constexpr std::uint64_t IndexedLimit = std::uint64_t{256} << 20;
constexpr std::uint32_t AbsentPage = 0xFFFFFFFF;
constexpr std::uint32_t MixedPage = 0xFFFFFFFE;

}  // namespace

SegmentedMemory::SegmentedMemory(std::shared_ptr<const MappedFile> file, const ElfCoreHeaders& core)
    : file_(std::move(file)), elf64_(core.Elf64) {
  for (const LoadSegment& s : core.Segments) {
    segments_.push_back(Segment{s, FlatBytes(file_, s.Offset, s.FileSize)});
    if (s.Present()) end_ = std::max(end_, s.End());
  }
  // From the last segment down, so that each is worked out once.
  runEnds_.resize(segments_.size());
  for (std::size_t i = segments_.size(); i-- > 0;) {
    const LoadSegment& s = segments_[i].Load;
    const bool joins =
        i + 1 < segments_.size() && segments_[i + 1].Load.Address == s.End() && segments_[i + 1].Load.Present();
    runEnds_[i] = joins ? runEnds_[i + 1] : s.End();
  }
  BuildIndex();
}

std::uint8_t SegmentedMemory::Segment::ByteAt(std::uint64_t address) const {
  if (!Load.Present()) return 0xFF;
  const std::uint64_t inSegment = address - Load.Address;
  return inSegment < Load.FileSize ? Bytes.Read(inSegment) : 0;
}

std::vector<SegmentedMemory::Segment>::const_iterator SegmentedMemory::After(std::uint64_t address) const {
  return std::upper_bound(segments_.begin(), segments_.end(), address,
                          [](std::uint64_t a, const Segment& s) { return a < s.Load.Address; });
}

const SegmentedMemory::Segment* SegmentedMemory::Find(std::uint64_t address) const {
  auto it = After(address);
  if (it == segments_.begin()) return nullptr;
  --it;
  return address < it->Load.End() ? &*it : nullptr;
}

std::uint8_t SegmentedMemory::Read(std::uint64_t address) const {
  if (address < indexedEnd_) {
    const std::uint32_t entry = pages_[static_cast<std::size_t>(address >> PageShift)];
    if (entry == AbsentPage) return 0xFF;
    if (entry != MixedPage) return segments_[entry].ByteAt(address);
  }
  const Segment* s = Find(address);
  return s == nullptr ? 0xFF : s->ByteAt(address);
}

std::size_t SegmentedMemory::ReadRun(std::uint64_t address, std::uint8_t* out, std::size_t count) const {
  const Segment* s = Find(address);
  if (s == nullptr) {
    // Absent up to the next segment (or to the end of the request).
    std::size_t run = count;
    if (auto next = After(address); next != segments_.end())
      run = static_cast<std::size_t>(std::min<std::uint64_t>(count, next->Load.Address - address));
    std::memset(out, 0xFF, run);
    return run;
  }
  const LoadSegment& load = s->Load;
  const std::uint64_t inSegment = address - load.Address;
  std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, load.MemSize - inSegment));
  if (!load.Present()) {
    std::memset(out, 0xFF, run);
  } else if (inSegment < load.FileSize) {
    run = static_cast<std::size_t>(std::min<std::uint64_t>(run, load.FileSize - inSegment));
    s->Bytes.ReadBlock(inSegment, out, run);
  } else {
    std::memset(out, 0, run);
  }
  return run;
}

void SegmentedMemory::WillRead(std::uint64_t address, std::size_t count) const {
  // Within the segment the first byte lies in: the hints are of pages.
  const Segment* s = Find(address);
  if (s == nullptr || !s->Load.Present()) return;
  const std::uint64_t inSegment = address - s->Load.Address;
  if (inSegment < s->Load.FileSize)
    s->Bytes.WillRead(inSegment,
                      static_cast<std::size_t>(std::min<std::uint64_t>(count, s->Load.FileSize - inSegment)));
}

void SegmentedMemory::ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const {
  while (count > 0) {
    const std::size_t run = ReadRun(address, out, count);
    out += run;
    address += run;
    count -= run;
  }
}

std::vector<MemorySegment> SegmentedMemory::Segments() const {
  std::vector<MemorySegment> out;
  for (const Segment& segment : segments_) {
    const LoadSegment& s = segment.Load;
    MemorySegment m;
    m.Address = s.Address;
    m.Size = s.Present() ? s.MemSize : 0;
    if (!s.Present()) {
      m.Note = "0x" + HexString(s.Address) + "-0x" + HexString(s.End() - 1) +
               " has no bytes in the file (MMIO): absent, reads as FF";
    } else if (s.FileSize < s.MemSize) {
      m.Note = "file bytes 0x" + HexString(s.Offset) + "-0x" + HexString(s.Offset + s.FileSize - 1) + ", then " +
               std::to_string(s.MemSize - s.FileSize) + " zero bytes";
    } else {
      m.Note = "file bytes 0x" + HexString(s.Offset) + "-0x" + HexString(s.Offset + s.FileSize - 1);
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::uint64_t SegmentedMemory::ContiguousEnd(std::uint64_t from) const {
  const Segment* s = Find(from);
  if (s == nullptr || !s->Load.Present()) return from;
  return runEnds_[static_cast<std::size_t>(s - segments_.data())];
}

void SegmentedMemory::BuildIndex() {
  indexedEnd_ =
      std::min<std::uint64_t>((std::max(end_, std::uint64_t{0x110000}) + PageSize - 1) & ~(PageSize - 1), IndexedLimit);
  pages_.assign(static_cast<std::size_t>(indexedEnd_ >> PageShift), MixedPage);
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const std::uint64_t first = std::uint64_t{p} << PageShift;
    const Segment* s = Find(first);
    if (s == nullptr) {
      auto next = After(first);
      if (next == segments_.end() || next->Load.Address >= first + PageSize) pages_[p] = AbsentPage;
    } else if (s->Load.End() - first >= PageSize && static_cast<std::size_t>(s - segments_.data()) < MixedPage) {
      pages_[p] = static_cast<std::uint32_t>(s - segments_.data());
    }
  }
}

}  // namespace pilk
