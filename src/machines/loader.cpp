// Choosing how a machine file is read, and the checks every machine passes
// before the program starts on it.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/xms_driver.h"
#include "machines/machine_files.h"

namespace pilk {

std::string HexString(std::uint64_t value, int digits) {
  static const char* const Digits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), Digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> XmsFreePieces(const MachineDesc& m) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (const XmsBlockDesc& b : m.XmsBlocks)
    if (b.SizeKB > 0) used.emplace_back(b.Linear, std::uint64_t{b.Linear} + std::uint64_t{b.SizeKB} * 1024);
  std::sort(used.begin(), used.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free;
  std::uint64_t cursor = m.ExtendedStart;
  for (const auto& [first, end] : used) {
    if (first > cursor && cursor < m.ExtendedEnd) free.emplace_back(cursor, std::min(first, m.ExtendedEnd));
    cursor = std::max(cursor, end);
  }
  if (m.ExtendedEnd > cursor) free.emplace_back(cursor, m.ExtendedEnd);
  return free;
}

namespace {

bool NameEndsInJson(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".json";
}

std::string Range(std::uint64_t first, std::uint64_t end) {
  return "0x" + HexString(first) + "-0x" + HexString(end - 1);
}

std::string BlockName(const MachineDesc& m, std::size_t i) {
  return "xms.blocks[" + std::to_string(i) + "] (handle " + std::to_string(m.XmsBlocks[i].Handle) + ")";
}
std::string HandleName(const MachineDesc& m, std::size_t i) {
  return "ems.handles[" + std::to_string(i) + "] (handle " + std::to_string(m.EmsHandles[i].Handle) + ")";
}

// A stretch of memory that one holder claims.
struct Claim {
  std::uint64_t First;
  std::uint64_t End;
  std::string Holder;
};

}  // namespace

void ValidateMachine(const MachineDesc& m, const std::string& source, std::size_t programDataBytes) {
  auto fail = [&](const std::string& entry, const std::string& problem) {
    throw HostError(source + ": " + entry + ": " + problem);
  };
  if (!m.Memory) throw HostError(source + ": the machine has no memory image");
  const PhysicalMemory& mem = *m.Memory;
  auto held = [&](std::uint64_t first, std::uint64_t size) {
    return size == 0 ? first <= mem.End() : mem.ContiguousEnd(first) >= first + size;
  };

  // Conventional memory: the one rule for the BIOS memory size.
  if (std::string problem = BiosMemoryProblem(m); !problem.empty()) throw HostError(source + ": " + problem);
  const std::uint16_t kb = EffectiveBiosKB(m);

  // The program's data lies in conventional memory, after the BIOS data area.
  const std::uint32_t conventionalEnd = std::uint32_t{kb} * 1024;
  std::uint32_t dataFirst = 0, dataEnd = 0;
  if (m.ProgramDataSegment) {
    dataFirst = std::uint32_t{*m.ProgramDataSegment} * 16;
    dataEnd = dataFirst + static_cast<std::uint32_t>(programDataBytes);
    if (dataFirst < 0x500 || dataEnd > conventionalEnd) {
      fail("program_data_segment", "segment " + HexString(*m.ProgramDataSegment, 4) + ": the program's data (" +
                                       std::to_string(programDataBytes) +
                                       " bytes) does not lie in conventional memory (0x00500 up to the BIOS memory size, 0x" +
                                       HexString(conventionalEnd, 5) + ")");
    }
  }

  std::vector<Claim> claims;

  // XMS driver: its extended memory, the blocks inside it, the rest free.
  if (!m.XmsPresent && !m.XmsBlocks.empty()) fail("xms.blocks", "blocks are given but there is no XMS driver");
  if (m.XmsPresent) {
    const std::uint64_t start = m.ExtendedStart;
    const std::uint64_t end = m.ExtendedEnd;
    if (start < 0x110000)
      fail("xms.extended_memory", "starts at 0x" + HexString(start) +
                                      ", inside the first megabyte or the high memory area (0x110000 at the earliest)");
    if (end < start) fail("xms.extended_memory", "ends (0x" + HexString(end) + ") before it starts (0x" + HexString(start) + ")");
    if ((end - start) % 1024 != 0)
      fail("xms.extended_memory", "is not a whole number of KB (" + std::to_string(end - start) + " bytes)");
    if (end > 0x100000000ULL) fail("xms.extended_memory", "reaches past 4 GB, beyond 32-bit linear addresses");
    if (end > start && !held(start, end - start))
      fail("xms.extended_memory", Range(start, end) + " reaches past the RAM that the image holds there (it ends at 0x" +
                                      HexString(std::max(mem.ContiguousEnd(start), start)) + ")");

    std::map<std::uint16_t, std::size_t> seen;
    for (std::size_t i = 0; i < m.XmsBlocks.size(); ++i) {
      const XmsBlockDesc& b = m.XmsBlocks[i];
      if (b.Handle == 0) fail(BlockName(m, i), "handle 0 is no XMS handle");
      if (b.Handle > 0xFFFF - XmsHandleStride) {
        fail(BlockName(m, i), "leaves the XMS driver no higher handle number for PILK's reservation (at most " +
                                  std::to_string(0xFFFF - XmsHandleStride) + ")");
      }
      auto [it, fresh] = seen.emplace(b.Handle, i);
      if (!fresh) fail(BlockName(m, i), "handle " + std::to_string(b.Handle) + " is repeated (also " + BlockName(m, it->second) + ")");
      const std::uint64_t first = b.Linear;
      const std::uint64_t bytes = std::uint64_t{b.SizeKB} * 1024;
      if (first < start || first + bytes > end)
        fail(BlockName(m, i), (bytes ? Range(first, first + bytes) : "0x" + HexString(first)) +
                                  " lies outside the XMS driver's extended memory " +
                                  (end > start ? Range(start, end) : std::string("(none)")));
      if (bytes > 0) claims.push_back({first, first + bytes, BlockName(m, i) + " at " + Range(first, first + bytes)});
    }
    // The free extended memory, what no block holds, is the driver's too.
    for (const auto& [first, last] : XmsFreePieces(m))
      claims.push_back({first, last, "the XMS driver's free memory at " + Range(first, last)});
  }

  // EMS driver: at most 255 handles, page counts in 16 bits, every page of
  // 16,384 bytes inside the image.
  if (!m.EmsPresent && (!m.EmsHandles.empty() || !m.EmsFreePages.empty()))
    fail("ems", "handles or pages are given but there is no EMS driver");
  if (m.EmsPresent) {
    if (m.EmsHandles.size() > 255)
      fail("ems.handles", std::to_string(m.EmsHandles.size()) + " handles, more than the 255 an EMS driver can report");
    std::uint64_t total = m.EmsFreePages.size();
    for (const EmsHandleDesc& h : m.EmsHandles) total += h.Pages.size();
    if (total > 0xFFFF) fail("ems", std::to_string(total) + " pages in all do not fit a 16-bit page count");
    std::map<std::uint16_t, std::size_t> seen;
    auto page = [&](std::uint64_t address, const std::string& name) {
      if (address < conventionalEnd)
        fail(name, "0x" + HexString(address) + " lies in conventional memory (below 0x" + HexString(conventionalEnd, 5) +
                       "), which PILK searches as such");
      if (!held(address, 16384))
        fail(name, "0x" + HexString(address) + "-0x" + HexString(address + 16383) + " lies outside the image's memory");
      claims.push_back({address, address + 16384, name + " at " + Range(address, address + 16384)});
    };
    for (std::size_t i = 0; i < m.EmsHandles.size(); ++i) {
      const EmsHandleDesc& h = m.EmsHandles[i];
      if (h.Handle > 254) fail(HandleName(m, i), "handle " + std::to_string(h.Handle) + " is no EMS handle (0 to 254)");
      auto [it, fresh] = seen.emplace(h.Handle, i);
      if (!fresh) fail(HandleName(m, i), "handle " + std::to_string(h.Handle) + " is repeated (also " + HandleName(m, it->second) + ")");
      for (std::size_t k = 0; k < h.Pages.size(); ++k)
        page(h.Pages[k], HandleName(m, i) + " page " + std::to_string(k));
    }
    for (std::size_t k = 0; k < m.EmsFreePages.size(); ++k) page(m.EmsFreePages[k], "ems.free_pages[" + std::to_string(k) + "]");

    // The driver's device header lies in the first megabyte. Where the image
    // does not hold it, the platform lays one over its view of that memory:
    // never over conventional memory, which is searched as the image holds
    // it, nor over the program's data.
    const std::uint16_t segment = m.EmsHeaderSegment.value_or(EmsDefaultHeaderSegment);
    const std::uint32_t first = std::uint32_t{segment} * 16;
    const std::uint32_t end = first + EmsHeaderBytes;
    const std::string where = "the driver's header at " + HexString(segment, 4) + ":0000";
    if (end > 0x100000) fail("ems.header_segment", where + " runs past the first megabyte");
    if (m.ProgramDataSegment && first < dataEnd && dataFirst < end)
      fail("ems.header_segment", where + " overlaps the program's data at " + HexString(*m.ProgramDataSegment, 4) + ":0000");
    bool named = true;
    for (std::uint32_t i = 0; i < 8; ++i)
      named = named && mem.Read(first + 10 + i) == static_cast<std::uint8_t>(EmsDeviceName[i]);
    if (!named && first < conventionalEnd)
      fail("ems.header_segment", where + " lies in conventional memory, and the image holds no header with the name "
                                         "EMMXXXX0 there");
  }

  // No two holders share a byte.
  std::stable_sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.First < b.First; });
  const Claim* reach = nullptr;
  for (const Claim& c : claims) {
    if (reach != nullptr && c.First < reach->End) {
      fail(c.Holder, "overlaps " + reach->Holder);
    }
    if (reach == nullptr || c.End > reach->End) reach = &c;
  }
}

MachineDesc LoadMachine(const std::string& path, std::size_t programDataBytes) {
  MachineDesc machine = NameEndsInJson(path) ? LoadSnapshot(path, programDataBytes) : MachineFromMemory(OpenMemoryImage(path));
  ValidateMachine(machine, path, programDataBytes);
  return machine;
}

}  // namespace pilk
