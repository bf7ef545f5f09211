// Real-mode memory over the installed machine. The first 0x110000 bytes of
// the machine are held as one flat view, so that a byte read is an index
// (the search reads conventional memory four bytes at a time through here).
// The program's data segment is a window over that view: on a machine that
// holds it, reads there return the live bytes of the program's state.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/installed_machine.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/real_mode_services.h"

namespace {

using pilk::installed::RealSpaceSize;

class EmptyMemory final : public pilk::PhysicalMemory {
 public:
  std::uint8_t Read(std::uint64_t) const override { return 0xFF; }
  std::uint64_t End() const override { return 0; }
  std::string Kind() const override { return "no machine"; }
  std::vector<pilk::MemorySegment> Segments() const override { return {}; }
};

struct RealMemory {
  std::shared_ptr<const pilk::PhysicalMemory> Memory = std::make_shared<EmptyMemory>();
  std::vector<std::uint8_t> View = std::vector<std::uint8_t>(RealSpaceSize, 0xFF);
  std::uint16_t BiosKB = 640;
  bool A20 = false;
  std::uint16_t DataSegment = pilk::installed::NotionalDataSegment;
  bool DataLive = false;
  std::uint8_t* DataBase = nullptr;
  std::size_t DataSize = 0;
  // Derived for the read path: the data window's first linear address and
  // its length as ReadRealByte sees it (0 when the machine does not hold it).
  std::uint32_t DataLinear = static_cast<std::uint32_t>(pilk::installed::NotionalDataSegment) << 4;
  std::uint32_t ReadWindow = 0;
  // The program's further memory, as the machine's capture footprint says.
  std::vector<OwnRange> OwnMemory;

  void Derive() {
    DataLinear = static_cast<std::uint32_t>(DataSegment) << 4;
    ReadWindow = (DataLive && DataBase != nullptr) ? static_cast<std::uint32_t>(DataSize) : 0;
  }
};

RealMemory real;

// The window of the caller's data as the drivers see it (always present).
bool InDataWindow(std::uint32_t linear) { return real.DataBase != nullptr && linear - real.DataLinear < real.DataSize; }

}  // namespace

std::uint8_t ReadRealByte(FarPtr p) {
  std::uint32_t linear = (static_cast<std::uint32_t>(p.Segment) << 4) + p.Offset;
  if (!real.A20) linear &= 0xFFFFF;
  const std::uint32_t inData = linear - real.DataLinear;
  if (inData < real.ReadWindow) return real.DataBase[inData];
  return real.View[linear];
}

bool ReadRealRun(FarPtr from, std::uint8_t* out, std::size_t count) {
  if (count == 0) return true;
  // One copy where the offsets do not wrap inside the segment and the linear
  // addresses do not wrap at 1 MB; a byte at a time otherwise. Either way
  // not where a byte of the run lies in the live data window.
  if (std::size_t{from.Offset} + count - 1 <= 0xFFFF) {
    std::uint32_t first = (static_cast<std::uint32_t>(from.Segment) << 4) + from.Offset;
    std::uint32_t last = first + static_cast<std::uint32_t>(count - 1);
    if (!real.A20) {
      first &= 0xFFFFF;
      last &= 0xFFFFF;
    }
    if (last - first == count - 1) {
      if (real.ReadWindow != 0 && last >= real.DataLinear && first < real.DataLinear + real.ReadWindow) return false;
      std::memcpy(out, real.View.data() + first, count);
      return true;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t linear =
        (static_cast<std::uint32_t>(from.Segment) << 4) + static_cast<std::uint16_t>(from.Offset + i);
    if (!real.A20) linear &= 0xFFFFF;
    if (linear - real.DataLinear < real.ReadWindow) return false;
  }
  for (std::size_t i = 0; i < count; ++i)
    out[i] = ReadRealByte(MakeFar(from.Segment, static_cast<std::uint16_t>(from.Offset + i)));
  return true;
}

OwnRange OwnDataRange() {
  const FarPtr first = MakeFar(real.DataSegment, 0);
  if (!real.DataLive || real.DataBase == nullptr || real.DataSize == 0) return {first, first};
  return {first, MakeFar(real.DataSegment, static_cast<std::uint16_t>(real.DataSize - 1))};
}

// The program's data segment, then the memory a capture program lay in.
OwnMemory OwnMemoryRanges() {
  OwnMemory own;
  own.Ranges[own.Count++] = OwnDataRange();
  for (const OwnRange& range : real.OwnMemory) {
    if (own.Count == OwnRangesRoom) break;
    own.Ranges[own.Count++] = range;
  }
  return own;
}

std::uint16_t BiosMemorySizeKB() { return real.BiosKB; }

void RegisterProgramData(void* base, std::size_t size) {
  real.DataBase = static_cast<std::uint8_t*>(base);
  // A real-mode data segment spans at most 64 KB.
  real.DataSize = std::min<std::size_t>(size, 0x10000);
  real.Derive();
}

std::uint16_t ProgramDataSegment() { return real.DataSegment; }

std::uint8_t* RealDataBytes(LinearAddress linear, std::size_t count) {
  if (count == 0) return nullptr;
  const std::uint32_t first = pilk::installed::Wrap(linear, real.A20);
  const std::uint32_t last = pilk::installed::Wrap(static_cast<std::uint32_t>(linear + count - 1), real.A20);
  if (last - first != count - 1 || !InDataWindow(first) || !InDataWindow(last)) return nullptr;
  return real.DataBase + (first - real.DataLinear);
}

bool WriteRealBytes(LinearAddress linear, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return true;
  // The usual case, a range that does not wrap and lies in the data window,
  // is one copy.
  if (std::uint8_t* out = RealDataBytes(linear, count)) {
    std::memcpy(out, bytes, count);
    return true;
  }
  // All or nothing: every byte must land in the program's own data.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = pilk::installed::Wrap(static_cast<std::uint32_t>(linear + i), real.A20);
    if (!InDataWindow(at)) return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = pilk::installed::Wrap(static_cast<std::uint32_t>(linear + i), real.A20);
    real.DataBase[at - real.DataLinear] = bytes[i];
  }
  return true;
}

void ReadRealBytes(LinearAddress linear, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = pilk::installed::Wrap(static_cast<std::uint32_t>(linear + i), real.A20);
    if (InDataWindow(at)) {
      out[i] = real.DataBase[at - real.DataLinear];
    } else if (at < RealSpaceSize) {
      out[i] = real.View[at];
    } else {
      out[i] = real.Memory->Read(at);
    }
  }
}

namespace pilk {

void PhysicalMemory::ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) out[i] = Read(address + i);
}

std::uint64_t PhysicalMemory::ContiguousEnd(std::uint64_t from) const {
  auto segments = Segments();
  std::sort(segments.begin(), segments.end(),
            [](const MemorySegment& a, const MemorySegment& b) { return a.Address < b.Address; });
  // Follow the stretches that cover `from` and touch or overlap each other.
  std::uint64_t end = from;
  bool covered = false;
  for (const auto& s : segments) {
    if (s.Size == 0) continue;
    if (s.Address > end) {
      if (covered) break;
      continue;
    }
    const std::uint64_t segmentEnd = s.Address + s.Size;
    if (segmentEnd > end) {
      end = segmentEnd;
      covered = true;
    }
  }
  return covered ? end : 0;
}

namespace installed {

void InstallRealMemory(std::shared_ptr<const PhysicalMemory> memory, std::uint16_t biosKB, bool a20Enabled,
                       std::uint16_t dataSegment, bool dataLive, std::span<const CaptureRange> ownMemory) {
  real.Memory = memory ? std::move(memory) : std::make_shared<EmptyMemory>();
  real.View.assign(RealSpaceSize, 0xFF);
  const std::uint64_t held = std::min<std::uint64_t>(real.Memory->End(), RealSpaceSize);
  if (held > 0) real.Memory->ReadBlock(0, real.View.data(), static_cast<std::size_t>(held));
  real.BiosKB = biosKB;
  real.A20 = a20Enabled;
  real.DataSegment = dataSegment;
  real.DataLive = dataLive;
  real.Derive();
  // A linear address of the first megabyte as segment:offset, the offset
  // below 16; ranges that are empty or reach past the megabyte are none.
  const auto far = [](std::uint32_t linear) {
    return MakeFar(static_cast<std::uint16_t>(linear >> 4), static_cast<std::uint16_t>(linear & 0xF));
  };
  real.OwnMemory.clear();
  for (const CaptureRange& r : ownMemory)
    if (r.First < r.End && r.End <= OneMegabyte) real.OwnMemory.push_back({far(r.First), far(r.End - 1)});
}

void OverlayRealBytes(std::uint32_t linear, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && linear + i < RealSpaceSize; ++i) real.View[linear + i] = bytes[i];
}

std::uint8_t ViewByte(std::uint32_t linear) { return linear < RealSpaceSize ? real.View[linear] : 0xFF; }

const PhysicalMemory& Memory() { return *real.Memory; }

bool A20() { return real.A20; }
void SetA20(bool enabled) { real.A20 = enabled; }

}  // namespace installed
}  // namespace pilk
