// The platform's XMS driver. Blocks are stretches of the machine's physical
// memory; the driver lends them read-only (a move may only write into the
// caller's own data). Calls are recorded with their registers while a test
// asks for it.
#include "platform/xms_driver.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/installed_machine.h"
#include "platform/real_mode_services.h"

namespace pilk {
namespace {

constexpr std::uint64_t LinearLimit = 0x100000000ULL;

using Stretch = std::pair<std::uint64_t, std::uint64_t>;  // [first, end)

struct Driver {
  bool Installed = false;
  std::vector<XmsBlockState> Blocks;  // in handle order
  std::vector<XmsFreeStretch> Free;   // in address order, never touching
  std::uint64_t ExtendedStart = 0x110000;
  std::uint16_t FirstNewHandle = XmsFirstHandle;
  std::size_t Room = XmsHandleRoom;
  bool GlobalA20 = false;  // enabled by someone else before the program ran
  std::uint16_t LocalA20 = 0;
  std::vector<XmsCallRecord> Calls;
};

Driver xms;
bool g_recording = false;  // kept across installations

XmsBlockState* Find(std::uint16_t handle) {
  if (handle == 0) return nullptr;
  for (auto& b : xms.Blocks)
    if (b.Handle == handle) return &b;
  return nullptr;
}

std::uint64_t BlockBytes(const XmsBlockState& b) { return std::uint64_t{b.SizeKB} * 1024; }

// Takes [from, to) out of the free memory. A stretch of no bytes takes
// nothing: a block of 0 KB holds no memory and leaves the free memory whole.
void Take(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  std::vector<XmsFreeStretch> rest;
  for (const auto& f : xms.Free) {
    const std::uint64_t fEnd = f.Linear + f.Size;
    if (to <= f.Linear || from >= fEnd) {
      rest.push_back(f);
      continue;
    }
    if (f.Linear < from) rest.push_back({f.Linear, from - f.Linear});
    if (to < fEnd) rest.push_back({to, fEnd - to});
  }
  xms.Free = std::move(rest);
}

// Gives [from, to) back, joining it with its neighbours.
void Give(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  xms.Free.push_back({from, to - from});
  std::sort(xms.Free.begin(), xms.Free.end(),
            [](const XmsFreeStretch& a, const XmsFreeStretch& b) { return a.Linear < b.Linear; });
  std::vector<XmsFreeStretch> joined;
  for (const auto& f : xms.Free) {
    if (!joined.empty() && joined.back().Linear + joined.back().Size >= f.Linear) {
      const std::uint64_t end = std::max(joined.back().Linear + joined.back().Size, f.Linear + f.Size);
      joined.back().Size = end - joined.back().Linear;
    } else {
      joined.push_back(f);
    }
  }
  xms.Free = std::move(joined);
}

// Stretches [first, end) in address order, those that overlap or touch
// joined.
std::vector<Stretch> Joined(std::vector<Stretch> stretches) {
  std::sort(stretches.begin(), stretches.end());
  std::vector<Stretch> joined;
  for (const auto& [first, end] : stretches) {
    if (!joined.empty() && joined.back().second >= first) {
      joined.back().second = std::max(joined.back().second, end);
    } else {
      joined.emplace_back(first, end);
    }
  }
  return joined;
}

// The free memory a machine starts with: the pieces it lists (or else its
// extended memory) less what its blocks hold. Built in one go, sorted, so
// that a machine of hundreds of thousands of pieces costs n log n; it is
// the memory that giving the pieces and taking the blocks one by one leaves.
std::vector<XmsFreeStretch> StartFreeMemory(const MachineDesc& machine) {
  std::vector<Stretch> listed;
  if (machine.XmsFree) {
    listed.reserve(machine.XmsFree->size());
    for (const XmsFreePiece& p : *machine.XmsFree) {
      const std::uint64_t end = std::min(std::uint64_t{p.Linear} + std::uint64_t{p.SizeKB} * 1024, LinearLimit);
      if (p.SizeKB > 0) listed.emplace_back(p.Linear, end);
    }
  } else if (const std::uint64_t end = std::min(machine.ExtendedEnd, LinearLimit); end > machine.ExtendedStart) {
    listed.emplace_back(machine.ExtendedStart, end);
  }
  std::vector<Stretch> held;
  held.reserve(machine.XmsBlocks.size());
  for (const XmsBlockDesc& b : machine.XmsBlocks)
    if (b.SizeKB > 0) held.emplace_back(b.Linear, std::uint64_t{b.Linear} + std::uint64_t{b.SizeKB} * 1024);
  const std::vector<Stretch> free = Joined(std::move(listed));
  const std::vector<Stretch> taken = Joined(std::move(held));
  // Both in address order: each free stretch less the blocks that reach into it.
  std::vector<XmsFreeStretch> out;
  std::size_t t = 0;
  for (auto [first, end] : free) {
    while (t < taken.size() && taken[t].second <= first) ++t;
    for (std::size_t k = t; first < end && k < taken.size() && taken[k].first < end; ++k) {
      if (taken[k].first > first) out.push_back({first, taken[k].first - first});
      first = std::max(first, taken[k].second);
    }
    if (first < end) out.push_back({first, end - first});
  }
  return out;
}

void Answer(Registers& r, XmsResult result) { r.SetBL(static_cast<std::uint8_t>(result)); }

void Fail(Registers& r, XmsResult result) {
  r.AX = 0;
  Answer(r, result);
}

void Succeed(Registers& r) {
  r.AX = 1;
  Answer(r, XmsResult::Ok);
}

std::uint16_t Capped(std::uint64_t kb) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(kb, 0xFFFF)); }

void UpdateA20() { installed::SetA20(xms.GlobalA20 || xms.LocalA20 > 0); }

void QueryFree(Registers& r) {
  std::uint64_t largest = 0, total = 0;
  for (const auto& f : xms.Free) {
    largest = std::max(largest, f.Size / 1024);
    total += f.Size / 1024;
  }
  r.AX = Capped(largest);
  r.DX = Capped(total);
  Answer(r, largest == 0 ? XmsResult::NoMemory : XmsResult::Ok);
}

std::optional<std::uint16_t> NewHandle() {
  if (xms.Blocks.size() >= xms.Room) return std::nullopt;
  for (std::uint32_t h = xms.FirstNewHandle; h <= 0xFFFF; h += XmsHandleStride) {
    if (h != 0 && Find(static_cast<std::uint16_t>(h)) == nullptr) return static_cast<std::uint16_t>(h);
  }
  return std::nullopt;
}

void Allocate(Registers& r) {
  const std::uint16_t kb = r.DX;
  const auto handle = NewHandle();
  if (!handle) {
    r.DX = 0;
    return Fail(r, XmsResult::NoHandles);
  }
  const std::uint64_t bytes = std::uint64_t{kb} * 1024;
  std::optional<std::uint64_t> at;
  if (kb == 0) {
    // A block of no bytes takes no memory; it sits where the next would.
    at = xms.Free.empty() ? xms.ExtendedStart : xms.Free.front().Linear;
  } else {
    for (const auto& f : xms.Free) {
      if (f.Size >= bytes) {
        at = f.Linear;
        break;
      }
    }
  }
  if (!at || *at + bytes > LinearLimit) {
    r.DX = 0;
    return Fail(r, XmsResult::NoMemory);
  }
  if (bytes > 0) Take(*at, *at + bytes);
  XmsBlockState block;
  block.Handle = *handle;
  block.Linear = static_cast<std::uint32_t>(*at);
  block.SizeKB = kb;
  xms.Blocks.push_back(block);
  std::sort(xms.Blocks.begin(), xms.Blocks.end(),
            [](const XmsBlockState& a, const XmsBlockState& b) { return a.Handle < b.Handle; });
  Succeed(r);
  r.DX = *handle;
}

void FreeBlock(Registers& r) {
  XmsBlockState* b = Find(r.DX);
  if (b == nullptr) return Fail(r, XmsResult::InvalidHandle);
  if (b->LockCount > 0) return Fail(r, XmsResult::BlockLocked);
  const std::uint64_t from = b->Linear, to = b->Linear + BlockBytes(*b);
  xms.Blocks.erase(xms.Blocks.begin() + (b - xms.Blocks.data()));
  Give(from, to);
  Succeed(r);
}

XmsMoveFields ReadMove(const Registers& r) {
  std::uint8_t raw[16];
  ReadRealBytes(installed::LinearOfFar(MakeFar(r.DS, r.SI)), raw, sizeof raw);
  auto word = [&](int at) { return static_cast<std::uint16_t>(raw[at] | (raw[at + 1] << 8)); };
  auto dword = [&](int at) { return static_cast<std::uint32_t>(word(at) | (std::uint32_t{word(at + 2)} << 16)); };
  XmsMoveFields m;
  m.Length = dword(0);
  m.SourceHandle = word(4);
  m.SourceOffset = dword(6);
  m.DestHandle = word(10);
  m.DestOffset = dword(12);
  return m;
}

// A real-mode address as a move names it: offset in the low word, segment high.
std::uint32_t RealLinear(std::uint32_t segOff) {
  return installed::LinearOfFar(
      MakeFar(static_cast<std::uint16_t>(segOff >> 16), static_cast<std::uint16_t>(segOff & 0xFFFF)));
}

void Move(Registers& r, XmsMoveFields& fields) {
  fields = ReadMove(r);
  const std::uint64_t length = fields.Length;
  if (length % 2 != 0) return Fail(r, XmsResult::InvalidLength);

  // Source.
  const XmsBlockState* source = nullptr;
  if (fields.SourceHandle != 0) {
    source = Find(fields.SourceHandle);
    if (source == nullptr) return Fail(r, XmsResult::InvalidSourceHandle);
    if (fields.SourceOffset > BlockBytes(*source)) return Fail(r, XmsResult::InvalidSourceOffset);
    if (fields.SourceOffset + length > BlockBytes(*source)) return Fail(r, XmsResult::InvalidLength);
  } else if (RealLinear(fields.SourceOffset) + length > installed::RealSpaceSize) {
    return Fail(r, XmsResult::InvalidSourceOffset);
  }

  // Destination: only the caller's own data can be written.
  if (fields.DestHandle != 0) {
    const XmsBlockState* dest = Find(fields.DestHandle);
    if (dest == nullptr) return Fail(r, XmsResult::InvalidDestHandle);
    if (fields.DestOffset > BlockBytes(*dest)) return Fail(r, XmsResult::InvalidDestOffset);
    if (fields.DestOffset + length > BlockBytes(*dest)) return Fail(r, XmsResult::InvalidLength);
    if (length > 0) return Fail(r, XmsResult::InvalidDestOffset);  // extended memory is lent read-only
    return Succeed(r);
  }
  const std::uint32_t destLinear = RealLinear(fields.DestOffset);
  if (destLinear + length > installed::RealSpaceSize) return Fail(r, XmsResult::InvalidDestOffset);
  if (length == 0) return Succeed(r);

  const auto count = static_cast<std::size_t>(length);
  std::uint64_t sourceLinear = 0;
  if (source != nullptr) sourceLinear = std::uint64_t{source->Linear} + fields.SourceOffset;
  // A block's bytes go straight from the machine's memory into the caller's
  // data when the destination is one stretch of it, the usual move.
  if (source != nullptr) {
    if (std::uint8_t* out = RealDataBytes(destLinear, count)) {
      installed::Memory().ReadBlock(sourceLinear, out, count);
      return Succeed(r);
    }
  }
  // Otherwise through a copy: the source may be real-mode memory that the
  // destination overlaps, and a destination that wraps is written all or
  // nothing.
  std::vector<std::uint8_t> bytes(count);
  if (source != nullptr) {
    installed::Memory().ReadBlock(sourceLinear, bytes.data(), count);
  } else {
    ReadRealBytes(RealLinear(fields.SourceOffset), bytes.data(), count);
  }
  if (!WriteRealBytes(destLinear, bytes.data(), count)) return Fail(r, XmsResult::InvalidDestOffset);
  Succeed(r);
}

void Lock(Registers& r) {
  XmsBlockState* b = Find(r.DX);
  if (b == nullptr) return Fail(r, XmsResult::InvalidHandle);
  if (b->LockCount == 0xFF) return Fail(r, XmsResult::LockOverflow);
  ++b->LockCount;
  r.AX = 1;
  r.DX = static_cast<std::uint16_t>(b->Linear >> 16);
  r.BX = static_cast<std::uint16_t>(b->Linear & 0xFFFF);
}

void Unlock(Registers& r) {
  XmsBlockState* b = Find(r.DX);
  if (b == nullptr) return Fail(r, XmsResult::InvalidHandle);
  if (b->LockCount == 0) return Fail(r, XmsResult::NotLocked);
  --b->LockCount;
  Succeed(r);
}

void HandleInfo(Registers& r) {
  const XmsBlockState* b = Find(r.DX);
  if (b == nullptr) return Fail(r, XmsResult::InvalidHandle);
  const std::size_t freeHandles = xms.Room > xms.Blocks.size() ? xms.Room - xms.Blocks.size() : 0;
  r.AX = 1;
  r.BX = static_cast<std::uint16_t>((b->LockCount << 8) | std::min<std::size_t>(freeHandles, 0xFF));
  r.DX = b->SizeKB;
}

void Version(Registers& r) {
  // 3.00, internal revision 3.01, the high memory area present.
  r.AX = 0x0300;
  r.BX = 0x0301;
  r.DX = 0x0001;
}

void LocalEnableA20(Registers& r) {
  if (xms.LocalA20 < 0xFFFF) ++xms.LocalA20;
  UpdateA20();
  Succeed(r);
}

// The line goes off once no local enable is left, unless it was on before.
void LocalDisableA20(Registers& r) {
  if (xms.LocalA20 > 0) --xms.LocalA20;
  UpdateA20();
  if (installed::A20()) return Fail(r, XmsResult::A20StillEnabled);
  Succeed(r);
}

void QueryA20(Registers& r) {
  r.AX = installed::A20() ? 1 : 0;
  Answer(r, XmsResult::Ok);
}

// The function AH names, at the entry point of an installed driver; a move
// also hands back the structure it read.
void Dispatch(Registers& r, std::optional<XmsMoveFields>& move) {
  switch (r.AH()) {
    case 0x00: return Version(r);
    case 0x05: return LocalEnableA20(r);
    case 0x06: return LocalDisableA20(r);
    case 0x07: return QueryA20(r);
    case 0x08: return QueryFree(r);
    case 0x09: return Allocate(r);
    case 0x0A: return FreeBlock(r);
    case 0x0B: {
      XmsMoveFields fields;
      Move(r, fields);
      move = fields;
      return;
    }
    case 0x0C: return Lock(r);
    case 0x0D: return Unlock(r);
    case 0x0E: return HandleInfo(r);
    default: return Fail(r, XmsResult::NotImplemented);
  }
}

}  // namespace

void XmsDriverInstall(const MachineDesc& machine) {
  xms = Driver{};
  xms.Installed = machine.XmsPresent;
  xms.GlobalA20 = machine.A20Enabled;
  if (!xms.Installed) return;
  xms.ExtendedStart = machine.ExtendedStart;
  xms.Free = StartFreeMemory(machine);
  std::uint32_t highest = 0;
  for (const auto& desc : machine.XmsBlocks) {
    XmsBlockState b;
    b.Handle = desc.Handle;
    b.Linear = desc.Linear;
    b.SizeKB = desc.SizeKB;
    b.LockCount = desc.LockCount;
    b.Owner = desc.Note;
    xms.Blocks.push_back(b);
    highest = std::max<std::uint32_t>(highest, desc.Handle);
  }
  std::sort(xms.Blocks.begin(), xms.Blocks.end(),
            [](const XmsBlockState& a, const XmsBlockState& b) { return a.Handle < b.Handle; });
  // New handles are numbered above the machine's own, so the next block
  // handed out comes last in handle order.
  const std::uint32_t first = xms.Blocks.empty() ? XmsFirstHandle : highest + XmsHandleStride;
  xms.FirstNewHandle = static_cast<std::uint16_t>(std::min<std::uint32_t>(first, 0xFFFF));
  xms.Room = std::min<std::size_t>(std::max(XmsHandleRoom, xms.Blocks.size() + 1), 0xFF);
  if (xms.Blocks.size() + 1 > xms.Room) xms.Room = xms.Blocks.size() + 1;
}

bool XmsDriverInstalled() { return xms.Installed; }

std::vector<XmsBlockState> XmsDriverBlocks() { return xms.Blocks; }

std::optional<XmsBlockState> XmsDriverBlock(std::uint16_t handle) {
  const XmsBlockState* b = Find(handle);
  if (b == nullptr) return std::nullopt;
  return *b;
}

std::vector<XmsFreeStretch> XmsDriverFreeMemory() { return xms.Free; }

std::uint16_t XmsDriverLocalA20Count() { return xms.LocalA20; }

void XmsDriverRecordCalls(bool on) { g_recording = on; }

const std::vector<XmsCallRecord>& XmsDriverCalls() { return xms.Calls; }

void XmsDriverClearCalls() { xms.Calls.clear(); }

void XmsDriverCall(Registers& regs, bool atEntryPoint) {
  const Registers in = regs;
  std::optional<XmsMoveFields> move;
  if (!xms.Installed || !atEntryPoint) {
    Fail(regs, XmsResult::NotImplemented);  // nothing answers at this address
  } else {
    Dispatch(regs, move);
  }
  if (g_recording) xms.Calls.push_back(XmsCallRecord{in.AH(), in, regs, move});
}

}  // namespace pilk
