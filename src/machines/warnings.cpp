// The warnings at the end of --describe: what the machine holds that a
// search will not reach. Each follows what the platform's XMS driver and
// the program do with the machine:
// - the driver numbers PILK's reservation XmsHandleStride above the highest
//   handle it was given (XmsFirstHandle when none), and the program's census
//   asks only about the 256 handle numbers on either side of that one;
// - the reservation takes the largest free piece, at most 65,535 KB (an XMS
//   size is 16 bits), from the first piece in address order that holds it;
//   other free memory is neither reserved nor searched;
// - XMS addresses are 32 bits, and the search shows them in 7 hexadecimal
//   digits in its titles and in PIL.K's headers.
#include <algorithm>
#include <string>
#include <vector>

#include "machines/formats_common.h"
#include "platform/machine.h"
#include "platform/xms_census.h"
#include "platform/xms_driver.h"

namespace pilk {
namespace {

constexpr std::uint64_t FourGiB = 0x100000000ULL;
constexpr std::uint64_t SevenDigits = 0x10000000;

std::string Kb(std::uint64_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

// The reservation's handle and the stretch [First, End) it takes.
struct Reservation {
  std::uint16_t Handle = 0;
  std::uint64_t First = 0;
  std::uint64_t End = 0;
};

Reservation PilkReservation(const MachineDesc& m) {
  Reservation r;
  std::uint32_t highest = 0;
  for (const XmsBlockDesc& b : m.XmsBlocks) highest = std::max<std::uint32_t>(highest, b.Handle);
  r.Handle = static_cast<std::uint16_t>(
      std::min<std::uint32_t>(m.XmsBlocks.empty() ? XmsFirstHandle : highest + XmsHandleStride, 0xFFFF));
  const auto pieces = XmsFreePieces(m);
  std::uint64_t largest = 0;
  for (const auto& [first, end] : pieces) largest = std::max(largest, end - first);
  const std::uint64_t bytes = std::min<std::uint64_t>(largest / 1024, XmsMaxBlockKB) * 1024;
  for (const auto& [first, end] : pieces) {
    if (bytes > 0 && end - first >= bytes) {
      r.First = first;
      r.End = first + bytes;
      break;
    }
  }
  return r;
}

void UnreachedHandles(std::vector<std::string>& out, const MachineDesc& m, const Reservation& r) {
  const std::uint32_t first = r.Handle <= XmsCensusReach ? 1u : std::uint32_t{r.Handle} - XmsCensusReach;
  const std::uint32_t last = std::min<std::uint32_t>(std::uint32_t{r.Handle} + XmsCensusReach, 0xFFFF);
  std::vector<std::uint16_t> outside;
  for (const XmsBlockDesc& b : m.XmsBlocks)
    if (b.Handle < first || b.Handle > last) outside.push_back(b.Handle);
  if (outside.empty()) return;
  std::sort(outside.begin(), outside.end());
  std::string list;
  for (std::uint16_t h : outside) list += (list.empty() ? "" : ", ") + HexString(h, 4);
  const bool one = outside.size() == 1;
  out.push_back("Warning: XMS " + std::string(one ? "handle " : "handles ") + list + (one ? " lies" : " lie") +
                " outside the handles PILK asks about (" + HexString(first, 4) + "-" + HexString(last, 4) +
                ", within 256 of its reservation's " + HexString(r.Handle, 4) +
                "): " + (one ? "its block is" : "their blocks are") + " not searched");
}

void UnreservedFree(std::vector<std::string>& out, const MachineDesc& m, const Reservation& r) {
  std::uint64_t free = 0;
  for (const auto& [first, end] : XmsFreePieces(m)) free += end - first;
  const std::uint64_t left = free - (r.End - r.First);
  if (left == 0) return;
  out.push_back("Warning: " + Kb(left) + " of free XMS memory lie outside PILK's reservation (" +
                (r.End > r.First ? Kb(r.End - r.First) + " at " + HexString(r.First, 8) + "-" + HexString(r.End - 1, 8)
                                 : std::string("none")) +
                "): not searched");
}

// The first byte of every EMS page, in address order (none without a driver).
std::vector<std::uint64_t> SortedEmsPages(const MachineDesc& m) {
  std::vector<std::uint64_t> pages;
  if (!m.EmsPresent) return pages;
  for (const EmsHandleDesc& h : m.EmsHandles) pages.insert(pages.end(), h.Pages.begin(), h.Pages.end());
  pages.insert(pages.end(), m.EmsFreePages.begin(), m.EmsFreePages.end());
  std::sort(pages.begin(), pages.end());
  return pages;
}

// True when a page of the sorted list holds a byte of [first, end): the
// first page that ends after first starts before end.
bool HoldsEmsPage(const std::vector<std::uint64_t>& pages, std::uint64_t first, std::uint64_t end) {
  const std::uint64_t lowest = first >= 16383 ? first - 16383 : 0;  // the lowest page start that reaches first
  const auto page = std::lower_bound(pages.begin(), pages.end(), lowest);
  return page != pages.end() && *page < end;
}

// Segments above the real-mode space that hold no bytes (not RAM), or that
// lie past the extended memory with no EMS page in them.
void UnsearchedSegments(std::vector<std::string>& out, const MachineDesc& m) {
  const std::uint64_t searchedEnd = std::max<std::uint64_t>(0x110000, m.XmsPresent ? m.ExtendedEnd : 0);
  const std::vector<std::uint64_t> pages = SortedEmsPages(m);
  for (const MemorySegment& s : m.Memory->Segments()) {
    if (s.Address < 0x110000) continue;
    if (s.Size == 0) {
      out.push_back("Warning: segment " + HexString(s.Address, 8) +
                    " holds no bytes in the file (not RAM): not searched");
    } else if (s.Address >= searchedEnd && !HoldsEmsPage(pages, s.Address, s.Address + s.Size)) {
      out.push_back("Warning: segment " + HexString(s.Address, 8) + "-" + HexString(s.Address + s.Size - 1, 8) + " (" +
                    Kb(s.Size) + ") lies beyond a gap, past the extended memory: not searched");
    }
  }
}

// Bytes the image holds from 4 GiB on, other than EMS pages.
void BeyondFourGiB(std::vector<std::string>& out, const MachineDesc& m) {
  std::uint64_t held = 0;
  for (const MemorySegment& s : m.Memory->Segments())
    if (s.Size > 0 && s.Address + s.Size > FourGiB) held += s.Address + s.Size - std::max(s.Address, FourGiB);
  std::uint64_t pages = 0;
  if (m.EmsPresent) {
    for (const EmsHandleDesc& h : m.EmsHandles)
      pages += static_cast<std::uint64_t>(
          std::count_if(h.Pages.begin(), h.Pages.end(), [](std::uint64_t p) { return p >= FourGiB; }));
    pages += static_cast<std::uint64_t>(
        std::count_if(m.EmsFreePages.begin(), m.EmsFreePages.end(), [](std::uint64_t p) { return p >= FourGiB; }));
  }
  if (held <= pages * 16384) return;
  out.push_back("Warning: the image holds " + Kb(held - pages * 16384) +
                " beyond 4 GiB, where XMS addresses do not reach: not searched");
}

// A searched XMS byte at 0x10000000 or above: a block the census reaches, or
// the reservation.
void SevenDigitAddresses(std::vector<std::string>& out, const MachineDesc& m, const Reservation& r) {
  bool high = r.End > SevenDigits;
  for (const XmsBlockDesc& b : m.XmsBlocks)
    high = high || std::uint64_t{b.Linear} + std::max<std::uint64_t>(std::uint64_t{b.SizeKB} * 1024, 1) > SevenDigits;
  if (high)
    out.push_back(
        "Warning: XMS addresses from 10000000 on are shown with their low 7 hexadecimal digits in the "
        "search's titles and PIL.K's headers (12345678 as 2345678)");
}

}  // namespace

std::vector<std::string> UnsearchedWarnings(const MachineDesc& m) {
  std::vector<std::string> out;
  if (!m.Memory) return out;
  if (m.XmsPresent) {
    const Reservation r = PilkReservation(m);
    UnreachedHandles(out, m, r);
    UnreservedFree(out, m, r);
    SevenDigitAddresses(out, m, r);
  }
  UnsearchedSegments(out, m);
  BeyondFourGiB(out, m);
  return out;
}

}  // namespace pilk
