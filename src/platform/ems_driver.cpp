// The platform's EMS driver. Every logical page is one physical page of the
// machine's memory; the driver reads them in place and never writes them.
// Calls are recorded with their registers while a test asks for it.
#include "platform/ems_driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/installed_machine.h"
#include "platform/real_mode_services.h"

namespace pilk {
namespace {

struct Driver {
  bool Installed = false;
  std::uint16_t HeaderSegment = EmsDefaultHeaderSegment;
  std::vector<EmsHandleState> Handles;  // active handles, in handle order
  std::vector<std::uint64_t> FreePages;
  std::vector<EmsCallRecord> Calls;
  // The pages of the handle last moved from that the machine's memory has
  // been told will be read: up to HintedTo (exclusive).
  std::uint16_t HintedHandle = 0;
  std::size_t HintedTo = 0;
};

// Moves go through a handle's pages in order: the memory is told of the
// next few as each move ends, so that memory kept in a file can read them
// ahead while the caller works on what it moved.
constexpr std::size_t kPagesAhead = 8;

Driver ems;
bool g_recording = false;  // kept across installations

EmsHandleState* Find(std::uint16_t handle) {
  for (auto& h : ems.Handles)
    if (h.Handle == handle) return &h;
  return nullptr;
}

std::size_t TotalPages() {
  std::size_t total = ems.FreePages.size();
  for (const auto& h : ems.Handles) total += h.Pages.size();
  return total;
}

void Answer(Registers& r, EmsStatus status) { r.SetAH(static_cast<std::uint8_t>(status)); }

std::uint16_t Capped(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

void SortHandles() {
  std::sort(ems.Handles.begin(), ems.Handles.end(),
            [](const EmsHandleState& a, const EmsHandleState& b) { return a.Handle < b.Handle; });
}

void Allocate(Registers& r) {
  const std::uint16_t pages = r.BX;
  if (pages == 0) return Answer(r, EmsStatus::ZeroPages);
  std::optional<std::uint16_t> handle;
  for (std::uint16_t h = 1; h < EmsHandleLimit; ++h) {
    if (Find(h) == nullptr) {
      handle = h;
      break;
    }
  }
  if (!handle) return Answer(r, EmsStatus::NoHandles);
  if (pages > TotalPages()) return Answer(r, EmsStatus::MoreThanTotal);
  if (pages > ems.FreePages.size()) return Answer(r, EmsStatus::NotEnoughPages);
  EmsHandleState h;
  h.Handle = *handle;
  h.Pages.assign(ems.FreePages.begin(), ems.FreePages.begin() + pages);
  ems.FreePages.erase(ems.FreePages.begin(), ems.FreePages.begin() + pages);
  ems.Handles.push_back(std::move(h));
  SortHandles();
  r.DX = *handle;
  Answer(r, EmsStatus::Ok);
}

void Deallocate(Registers& r) {
  EmsHandleState* h = Find(r.DX);
  if (h == nullptr) return Answer(r, EmsStatus::InvalidHandle);
  // The pages go back first in line, so the next allocation gets them again.
  ems.FreePages.insert(ems.FreePages.begin(), h->Pages.begin(), h->Pages.end());
  if (h->Handle == 0) {
    h->Pages.clear();  // the system's handle stays active
  } else {
    ems.Handles.erase(ems.Handles.begin() + (h - ems.Handles.data()));
  }
  Answer(r, EmsStatus::Ok);
}

void AllHandlePages(Registers& r) {
  std::vector<std::uint8_t> table;
  for (const auto& h : ems.Handles) {
    const std::uint16_t pages = Capped(h.Pages.size());
    table.push_back(static_cast<std::uint8_t>(h.Handle & 0xFF));
    table.push_back(static_cast<std::uint8_t>(h.Handle >> 8));
    table.push_back(static_cast<std::uint8_t>(pages & 0xFF));
    table.push_back(static_cast<std::uint8_t>(pages >> 8));
  }
  if (!WriteRealBytes(installed::LinearOfFar(MakeFar(r.ES, r.DI)), table.data(), table.size()))
    return Answer(r, EmsStatus::SoftwareFault);
  r.BX = Capped(ems.Handles.size());
  Answer(r, EmsStatus::Ok);
}

EmsMoveFields ReadMove(const Registers& r) {
  std::uint8_t raw[18];
  ReadRealBytes(installed::LinearOfFar(MakeFar(r.DS, r.SI)), raw, sizeof raw);
  auto word = [&](int at) { return static_cast<std::uint16_t>(raw[at] | (raw[at + 1] << 8)); };
  EmsMoveFields m;
  m.Length = static_cast<std::uint32_t>(word(0) | (std::uint32_t{word(2)} << 16));
  m.SourceType = raw[4];
  m.SourceHandle = word(5);
  m.SourceOffset = word(7);
  m.SourcePageOrSegment = word(9);
  m.DestType = raw[11];
  m.DestHandle = word(12);
  m.DestOffset = word(14);
  m.DestPageOrSegment = word(16);
  return m;
}

// Checks one side of a move; Ok when it is sound.
EmsStatus CheckSide(std::uint8_t type, std::uint16_t handle, std::uint16_t offset, std::uint16_t pageOrSegment,
                    std::uint32_t length) {
  if (type == 0) {
    const std::uint32_t linear = installed::LinearOfFar(MakeFar(pageOrSegment, offset));
    if (std::uint64_t{linear} + length > installed::OneMegabyte) return EmsStatus::AddressWraps;
    return EmsStatus::Ok;
  }
  const EmsHandleState* h = Find(handle);
  if (h == nullptr) return EmsStatus::InvalidHandle;
  if (offset >= EmsPageSize) return EmsStatus::OffsetTooLarge;
  if (length == 0) return EmsStatus::Ok;
  if (pageOrSegment >= h->Pages.size()) return EmsStatus::PageOutOfRange;
  const std::uint64_t start = std::uint64_t{pageOrSegment} * EmsPageSize + offset;
  if (start + length > std::uint64_t{h->Pages.size()} * EmsPageSize) return EmsStatus::RegionPastHandle;
  return EmsStatus::Ok;
}

// Tells the memory of the pages that follow page, of those not told yet.
void HintPagesAfter(const EmsHandleState& h, std::size_t page) {
  if (ems.HintedHandle != h.Handle || ems.HintedTo > page + kPagesAhead + 1 || ems.HintedTo <= page) {
    ems.HintedHandle = h.Handle;
    ems.HintedTo = page + 1;
  }
  const std::size_t end = std::min(h.Pages.size(), page + 1 + kPagesAhead);
  for (; ems.HintedTo < end; ++ems.HintedTo) installed::Memory().WillRead(h.Pages[ems.HintedTo], EmsPageSize);
}

// Copies count bytes of a handle's pages from logical page and offset on;
// the region lies inside the handle.
void ReadPages(const EmsHandleState& h, std::uint32_t page, std::uint32_t offset, std::uint8_t* out,
               std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = std::min<std::size_t>(EmsPageSize - offset, count - done);
    installed::Memory().ReadBlock(h.Pages[page] + offset, out + done, n);
    done += n;
    ++page;
    offset = 0;
  }
  HintPagesAfter(h, page - 1);
}

void Move(Registers& r, EmsMoveFields& m) {
  if (r.AL() != 0) return Answer(r, EmsStatus::UndefinedSubfunction);  // only moves; pages are not written
  m = ReadMove(r);
  if (m.Length > installed::OneMegabyte) return Answer(r, EmsStatus::RegionTooLong);
  if (m.SourceType > 1 || m.DestType > 1) return Answer(r, EmsStatus::UndefinedMemoryType);
  if (const auto s = CheckSide(m.SourceType, m.SourceHandle, m.SourceOffset, m.SourcePageOrSegment, m.Length);
      s != EmsStatus::Ok)
    return Answer(r, s);
  if (const auto s = CheckSide(m.DestType, m.DestHandle, m.DestOffset, m.DestPageOrSegment, m.Length);
      s != EmsStatus::Ok)
    return Answer(r, s);
  if (m.Length == 0) return Answer(r, EmsStatus::Ok);
  if (m.DestType == 1) return Answer(r, EmsStatus::SoftwareFault);  // expanded memory is lent read-only

  const std::uint32_t dest = installed::LinearOfFar(MakeFar(m.DestPageOrSegment, m.DestOffset));
  if (m.SourceType == 1) {
    // Pages go straight from the machine's memory into the caller's data
    // when the destination is one stretch of it, the usual move.
    if (std::uint8_t* out = RealDataBytes(dest, m.Length)) {
      ReadPages(*Find(m.SourceHandle), m.SourcePageOrSegment, m.SourceOffset, out, m.Length);
      return Answer(r, EmsStatus::Ok);
    }
  }
  // Otherwise through a copy: the source may be conventional memory that
  // the destination overlaps, and a destination that wraps is written all
  // or nothing.
  std::vector<std::uint8_t> bytes(m.Length);
  if (m.SourceType == 1) {
    ReadPages(*Find(m.SourceHandle), m.SourcePageOrSegment, m.SourceOffset, bytes.data(), m.Length);
  } else {
    ReadRealBytes(installed::LinearOfFar(MakeFar(m.SourcePageOrSegment, m.SourceOffset)), bytes.data(), bytes.size());
  }
  if (!WriteRealBytes(dest, bytes.data(), bytes.size())) return Answer(r, EmsStatus::SoftwareFault);
  Answer(r, EmsStatus::Ok);
}

bool HeaderNamed(std::uint16_t segment) {
  const std::uint32_t at = (std::uint32_t{segment} << 4) + 10;
  for (std::uint32_t i = 0; i < EmsDeviceNameLength; ++i)
    if (installed::ViewByte(at + i) != static_cast<std::uint8_t>(EmsDeviceName[i])) return false;
  return true;
}

// A character device header: no next driver, IOCTL supported, the name.
void LayHeader(std::uint16_t segment) {
  std::uint8_t header[EmsHeaderBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0x12, 0x00, 0x1D, 0x00};
  std::memcpy(header + 10, EmsDeviceName, EmsDeviceNameLength);
  installed::OverlayRealBytes(std::uint32_t{segment} << 4, header, sizeof header);
}

void PageCounts(Registers& r) {
  r.BX = Capped(ems.FreePages.size());
  r.DX = Capped(TotalPages());
  Answer(r, EmsStatus::Ok);
}

void HandlePages(Registers& r) {
  const EmsHandleState* h = Find(r.DX);
  if (h == nullptr) return Answer(r, EmsStatus::InvalidHandle);
  r.BX = Capped(h->Pages.size());
  Answer(r, EmsStatus::Ok);
}

// The function AH names; a move (AL = 0) also hands back the structure it read.
void Dispatch(Registers& r, std::optional<EmsMoveFields>& move) {
  switch (r.AH()) {
    case 0x40:  // Get Status
      return Answer(r, EmsStatus::Ok);
    case 0x41:  // Get Page Frame Address
      r.BX = EmsPageFrameSegment;
      return Answer(r, EmsStatus::Ok);
    case 0x42: return PageCounts(r);
    case 0x43: return Allocate(r);
    case 0x45: return Deallocate(r);
    case 0x46:  // Get Version: 4.0
      r.AX = 0x0040;
      return;
    case 0x4B:  // Get Handle Count
      r.BX = Capped(ems.Handles.size());
      return Answer(r, EmsStatus::Ok);
    case 0x4C: return HandlePages(r);
    case 0x4D: return AllHandlePages(r);
    case 0x57: {
      EmsMoveFields fields;
      Move(r, fields);
      if (EmsStatusOf(r) != EmsStatus::UndefinedSubfunction) move = fields;
      return;
    }
    default: return Answer(r, EmsStatus::UndefinedFunction);
  }
}

}  // namespace

void EmsDriverInstall(const MachineDesc& machine) {
  ems = Driver{};
  ems.Installed = machine.EmsPresent;
  if (!ems.Installed) return;
  ems.HeaderSegment = machine.EmsHeaderSegment.value_or(EmsDefaultHeaderSegment);
  for (const auto& desc : machine.EmsHandles) {
    if (desc.Handle >= EmsHandleLimit || Find(desc.Handle) != nullptr) continue;
    EmsHandleState h;
    h.Handle = desc.Handle;
    h.Pages = desc.Pages;
    h.Owner = desc.Note;
    ems.Handles.push_back(std::move(h));
  }
  if (Find(0) == nullptr) ems.Handles.push_back(EmsHandleState{0, {}, "system"});
  SortHandles();
  ems.FreePages = machine.EmsFreePages;
  if (!HeaderNamed(ems.HeaderSegment)) LayHeader(ems.HeaderSegment);
}

bool EmsDriverInstalled() { return ems.Installed; }
std::uint16_t EmsDriverHeaderSegment() { return ems.HeaderSegment; }
std::vector<EmsHandleState> EmsDriverHandles() { return ems.Handles; }
std::vector<std::uint64_t> EmsDriverFreePages() { return ems.FreePages; }
void EmsDriverRecordCalls(bool on) { g_recording = on; }
const std::vector<EmsCallRecord>& EmsDriverCalls() { return ems.Calls; }

void EmsDriverCall(Registers& regs) {
  const Registers in = regs;
  std::optional<EmsMoveFields> move;
  // Without a driver the vector leads to a bare return: registers unchanged.
  if (ems.Installed) Dispatch(regs, move);
  if (g_recording) ems.Calls.push_back(EmsCallRecord{in.AH(), in, regs, move});
}

}  // namespace pilk
