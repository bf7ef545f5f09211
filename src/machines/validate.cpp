// The checks every machine passes before the program starts on it, one
// concern at a time: conventional memory, the program's data, the XMS
// driver, the EMS driver, that no two holders share a byte, and the
// capture's footprint.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "machines/formats_common.h"
#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/machine.h"
#include "platform/printable.h"
#include "platform/xms_driver.h"

namespace pilk {
namespace {

// A stretch of memory that one holder claims. The holder's name is only
// made for a message: a snapshot may give 65,535 pages.
struct Claim {
  enum class Of : std::uint8_t { Block, FreeMemory, FreePiece, HandlePage, FreePage };
  std::uint64_t First;
  std::uint64_t End;
  Of Holder;
  std::size_t Index = 0;  // the block or handle; the free piece or page
  std::size_t Page = 0;   // the handle's page
};

class MachineCheck {
 public:
  MachineCheck(const MachineDesc& m, const std::string& source, std::size_t programDataBytes)
      : m_(m), mem_(*m.Memory), source_(Printable(source)), programDataBytes_(programDataBytes) {}

  void Run() {
    ConventionalMemory();
    ProgramData();
    Xms();
    Ems();
    Overlaps();
    CaptureFootprint();
  }

 private:
  [[noreturn]] void Fail(const std::string& entry, const std::string& problem) const {
    throw HostError(source_ + ": " + entry + ": " + problem);
  }

  // True when the image holds size bytes from first without a gap.
  bool Held(std::uint64_t first, std::uint64_t size) const {
    return size == 0 ? first <= mem_.End() : mem_.ContiguousEnd(first) >= first + size;
  }

  std::string BlockName(std::size_t i) const {
    return "xms.blocks[" + std::to_string(i) + "] (handle " + std::to_string(m_.XmsBlocks[i].Handle) + ")";
  }
  std::string HandleName(std::size_t i) const {
    return "ems.handles[" + std::to_string(i) + "] (handle " + std::to_string(m_.EmsHandles[i].Handle) + ")";
  }

  // The BIOS memory size: one rule for every kind of machine.
  void ConventionalMemory() {
    if (std::string problem = BiosMemoryProblem(m_); !problem.empty()) throw HostError(source_ + ": " + problem);
    conventionalEnd_ = std::uint32_t{EffectiveBiosKB(m_)} * 1024;
  }

  // The program's data lies in conventional memory, after the BIOS data area.
  void ProgramData() {
    if (!m_.ProgramDataSegment) return;
    dataFirst_ = std::uint32_t{*m_.ProgramDataSegment} * 16;
    dataEnd_ = dataFirst_ + static_cast<std::uint32_t>(programDataBytes_);
    if (dataFirst_ < 0x500 || dataEnd_ > conventionalEnd_)
      Fail("program_data_segment",
           "segment " + HexString(*m_.ProgramDataSegment, 4) + ": the program's data (" +
               std::to_string(programDataBytes_) +
               " bytes) does not lie in conventional memory (0x00500 up to the BIOS memory size, 0x" +
               HexString(conventionalEnd_, 5) + ")");
  }

  // The XMS driver: its extended memory, the blocks inside it, and its free
  // memory: the pieces it lists, or else the rest of the extended memory.
  void Xms() {
    if (!m_.XmsPresent && !m_.XmsBlocks.empty()) Fail("xms.blocks", "blocks are given but there is no XMS driver");
    if (!m_.XmsPresent) return;
    XmsExtendedMemory();
    XmsBlocks();
    if (m_.XmsFree) {
      XmsFreeList();
      return;
    }
    for (const auto& [first, end] : XmsFreePieces(m_)) claims_.push_back({first, end, Claim::Of::FreeMemory});
  }

  // Each listed piece: at least 1 KB, inside the extended memory and the
  // image's RAM. Overlaps with blocks, other pieces and EMS pages are found
  // with the rest.
  void XmsFreeList() {
    const std::uint64_t start = m_.ExtendedStart;
    const std::uint64_t end = m_.ExtendedEnd;
    for (std::size_t i = 0; i < m_.XmsFree->size(); ++i) {
      const XmsFreePiece& p = (*m_.XmsFree)[i];
      const std::string name = "xms.free[" + std::to_string(i) + "]";
      if (p.SizeKB == 0) Fail(name + ".size_kb", "a free piece holds at least 1 KB");
      const std::uint64_t first = p.Linear;
      const std::uint64_t last = first + std::uint64_t{p.SizeKB} * 1024;
      if (first < start || last > end)
        Fail(name, HexRange(first, last) + " lies outside the XMS driver's extended memory " +
                       (end > start ? HexRange(start, end) : std::string("(none)")));
      if (!Held(first, last - first))
        Fail(name, HexRange(first, last) + " reaches past the RAM that the image holds there");
      claims_.push_back({first, last, Claim::Of::FreePiece, i});
    }
  }

  void XmsExtendedMemory() const {
    const std::uint64_t start = m_.ExtendedStart;
    const std::uint64_t end = m_.ExtendedEnd;
    if (start < 0x110000)
      Fail("xms.extended_memory", "starts at 0x" + HexString(start) +
                                      ", inside the first megabyte or the high memory area (0x110000 at the earliest)");
    if (end < start)
      Fail("xms.extended_memory", "ends (0x" + HexString(end) + ") before it starts (0x" + HexString(start) + ")");
    // A span left out and taken from the blocks and pieces is exact as it is.
    if (m_.ExtendedGiven && (end - start) % 1024 != 0)
      Fail("xms.extended_memory", "is not a whole number of KB (" + std::to_string(end - start) + " bytes)");
    if (end > 0x100000000ULL) Fail("xms.extended_memory", "reaches past 4 GB, beyond 32-bit linear addresses");
    // With a list of free pieces only the blocks and pieces need be RAM.
    if (end > start && !m_.XmsFree && !Held(start, end - start))
      Fail("xms.extended_memory", HexRange(start, end) +
                                      " reaches past the RAM that the image holds there (it ends at 0x" +
                                      HexString(std::max(mem_.ContiguousEnd(start), start)) + ")");
  }

  void XmsBlocks() {
    const std::uint64_t start = m_.ExtendedStart;
    const std::uint64_t end = m_.ExtendedEnd;
    std::map<std::uint16_t, std::size_t> seen;
    for (std::size_t i = 0; i < m_.XmsBlocks.size(); ++i) {
      const XmsBlockDesc& b = m_.XmsBlocks[i];
      if (b.Handle == 0) Fail(BlockName(i), "handle 0 is no XMS handle");
      if (b.Handle > 0xFFFF - XmsHandleStride)
        Fail(BlockName(i), "leaves the XMS driver no higher handle number for PILK's reservation (at most " +
                               std::to_string(0xFFFF - XmsHandleStride) + ")");
      auto [it, fresh] = seen.emplace(b.Handle, i);
      if (!fresh)
        Fail(BlockName(i), "handle " + std::to_string(b.Handle) + " is repeated (also " + BlockName(it->second) + ")");
      const std::uint64_t first = b.Linear;
      const std::uint64_t bytes = std::uint64_t{b.SizeKB} * 1024;
      if (first < start || first + bytes > end)
        Fail(BlockName(i), (bytes ? HexRange(first, first + bytes) : "0x" + HexString(first)) +
                               " lies outside the XMS driver's extended memory " +
                               (end > start ? HexRange(start, end) : std::string("(none)")));
      if (m_.XmsFree && bytes > 0 && !Held(first, bytes))
        Fail(BlockName(i), HexRange(first, first + bytes) + " reaches past the RAM that the image holds there");
      if (bytes > 0) claims_.push_back({first, first + bytes, Claim::Of::Block, i});
    }
  }

  // The EMS driver: at most 255 handles, page counts in 16 bits, every page
  // of 16,384 bytes inside the image, and its header.
  void Ems() {
    if (!m_.EmsPresent && (!m_.EmsHandles.empty() || !m_.EmsFreePages.empty()))
      Fail("ems", "handles or pages are given but there is no EMS driver");
    if (!m_.EmsPresent) return;
    if (m_.EmsHandles.size() > 255)
      Fail("ems.handles",
           std::to_string(m_.EmsHandles.size()) + " handles, more than the 255 an EMS driver can report");
    std::uint64_t total = m_.EmsFreePages.size();
    for (const EmsHandleDesc& h : m_.EmsHandles) total += h.Pages.size();
    if (total > 0xFFFF) Fail("ems", std::to_string(total) + " pages in all do not fit a 16-bit page count");
    std::map<std::uint16_t, std::size_t> seen;
    for (std::size_t i = 0; i < m_.EmsHandles.size(); ++i) {
      const EmsHandleDesc& h = m_.EmsHandles[i];
      if (h.Handle > 254) Fail(HandleName(i), "handle " + std::to_string(h.Handle) + " is no EMS handle (0 to 254)");
      auto [it, fresh] = seen.emplace(h.Handle, i);
      if (!fresh)
        Fail(HandleName(i),
             "handle " + std::to_string(h.Handle) + " is repeated (also " + HandleName(it->second) + ")");
      for (std::size_t k = 0; k < h.Pages.size(); ++k) EmsPage(h.Pages[k], {0, 0, Claim::Of::HandlePage, i, k});
    }
    for (std::size_t k = 0; k < m_.EmsFreePages.size(); ++k)
      EmsPage(m_.EmsFreePages[k], {0, 0, Claim::Of::FreePage, k});
    EmsHeader();
  }

  // The entry that names a page: "ems.handles[1] (handle 3) page 4".
  std::string PageName(const Claim& c) const {
    if (c.Holder == Claim::Of::FreePage) return "ems.free_pages[" + std::to_string(c.Index) + "]";
    return HandleName(c.Index) + " page " + std::to_string(c.Page);
  }

  // Who holds a claim, for a message: the entry and the stretch.
  std::string Holder(const Claim& c) const {
    const std::string range = HexRange(c.First, c.End);
    switch (c.Holder) {
      case Claim::Of::Block: return BlockName(c.Index) + " at " + range;
      case Claim::Of::FreeMemory: return "the XMS driver's free memory at " + range;
      case Claim::Of::FreePiece: return "xms.free[" + std::to_string(c.Index) + "] at " + range;
      default: return PageName(c) + " at " + range;
    }
  }

  void EmsPage(std::uint64_t address, Claim page) {
    if (address < conventionalEnd_)
      Fail(PageName(page), "0x" + HexString(address) + " lies in conventional memory (below 0x" +
                               HexString(conventionalEnd_, 5) + "), which PILK searches as such");
    if (!Held(address, 16384))
      Fail(PageName(page),
           "0x" + HexString(address) + "-0x" + HexString(address + 16383) + " lies outside the image's memory");
    page.First = address;
    page.End = address + 16384;
    claims_.push_back(page);
  }

  // The driver's device header lies in the first megabyte. Where the image
  // does not hold it, the platform lays one over its view of that memory:
  // never over conventional memory, which is searched as the image holds
  // it, nor over the program's data.
  void EmsHeader() const {
    const std::uint16_t segment = m_.EmsHeaderSegment.value_or(EmsDefaultHeaderSegment);
    const std::uint32_t first = std::uint32_t{segment} * 16;
    const std::uint32_t end = first + EmsHeaderBytes;
    const std::string where = "the driver's header at " + HexString(segment, 4) + ":0000";
    if (end > 0x100000) Fail("ems.header_segment", where + " runs past the first megabyte");
    if (m_.ProgramDataSegment && first < dataEnd_ && dataFirst_ < end)
      Fail("ems.header_segment",
           where + " overlaps the program's data at " + HexString(*m_.ProgramDataSegment, 4) + ":0000");
    bool named = true;
    for (std::uint32_t i = 0; i < 8; ++i)
      named = named && mem_.Read(first + 10 + i) == static_cast<std::uint8_t>(EmsDeviceName[i]);
    if (!named && first < conventionalEnd_)
      Fail("ems.header_segment",
           where + " lies in conventional memory, and the image holds no header with the name EMMXXXX0 there");
  }

  // No two holders share a byte.
  void Overlaps() {
    std::stable_sort(claims_.begin(), claims_.end(), [](const Claim& a, const Claim& b) { return a.First < b.First; });
    const Claim* reach = nullptr;
    for (const Claim& c : claims_) {
      if (reach != nullptr && c.First < reach->End) Fail(Holder(c), "overlaps " + Holder(*reach));
      if (reach == nullptr || c.End > reach->End) reach = &c;
    }
  }

  // The memory a capture program lay in: whole ranges of the first
  // megabyte, where a DOS program lies.
  void CaptureFootprint() const {
    if (!m_.Capture) return;
    const std::vector<CaptureRange>& footprint = m_.Capture->Footprint;
    for (std::size_t i = 0; i < footprint.size(); ++i) {
      const CaptureRange& r = footprint[i];
      const std::string name =
          "capture.footprint[" + std::to_string(i) + "]" + (r.What.empty() ? "" : " (" + Printable(r.What) + ")");
      if (r.End <= r.First)
        Fail(name,
             "holds no byte: it ends at 0x" + HexString(r.End) + ", not after its start at 0x" + HexString(r.First));
      if (r.End > 0x100000)
        Fail(name, HexRange(r.First, r.End) + " reaches past the first megabyte, where a DOS program lies");
    }
  }

  const MachineDesc& m_;
  const PhysicalMemory& mem_;
  const std::string source_;  // printable
  const std::size_t programDataBytes_;
  std::uint32_t conventionalEnd_ = 0;
  std::uint32_t dataFirst_ = 0;
  std::uint32_t dataEnd_ = 0;
  std::vector<Claim> claims_;
};

}  // namespace

void ValidateMachine(const MachineDesc& machine, const std::string& source, std::size_t programDataBytes) {
  if (!machine.Memory) throw HostError(Printable(source) + ": the machine has no memory image");
  MachineCheck(machine, source, programDataBytes).Run();
}

}  // namespace pilk
