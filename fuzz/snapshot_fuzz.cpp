// Machine snapshots: the fuzzed bytes are the JSON file, written as
// machine.json into a folder that also holds a raw image (memory.bin, 2 MB
// with extended memory) and an ELF core (core.elf, with a gap, an MMIO range
// and zeros past its file bytes) for it to name. It is read as --machine
// reads a .json file; a snapshot that loads is described and installed
// (the XMS driver starting with the free memory --describe lists), then
// exported and read back, and must come back as the same machine.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "machines/formats_common.h"
#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/machine.h"
#include "platform/xms_driver.h"
#include "program/driver/startup.h"
#include "support/elf_core_builder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) pilk_fuzz::Finding("cannot write " + path.string());
}

// Conventional memory as a DOS PC leaves it: the BIOS word says 640 KB.
std::vector<std::uint8_t> LowMemory() {
  std::vector<std::uint8_t> low(0xA0000, 0);
  low[0x413] = 640 & 0xFF;
  low[0x414] = 640 >> 8;
  for (std::size_t i = 0x600; i < 0x9000; ++i) low[i] = static_cast<std::uint8_t>("some text in memory. "[i % 21]);
  return low;
}

struct Fixture {
  pilk_fuzz::ScratchFolder Folder;
  fs::path Snapshot;
  fs::path Export;

  Fixture() {
    Snapshot = Folder.Path() / "machine.json";
    Export = Folder.Path() / "export";
    std::vector<std::uint8_t> raw = LowMemory();
    raw.resize(0x210000, 0);
    for (std::size_t i = 0x110000; i < 0x118000; ++i) raw[i] = static_cast<std::uint8_t>(i * 13);
    WriteFile(Folder.Path() / "memory.bin", raw);

    pilk_test::CoreSpec core;
    pilk_test::Seg low;
    low.Paddr = 0;
    low.Data = LowMemory();
    pilk_test::Seg mmio;
    mmio.Paddr = 0xC0000;
    mmio.MemSize = 0x8000;
    pilk_test::Seg high;
    high.Paddr = 0x100000;
    high.Data = pilk_test::Pattern(0x20000, 3);
    high.MemSize = 0x110000;
    core.Segs = {low, mmio, high};
    WriteFile(Folder.Path() / "core.elf", pilk_test::BuildCore(core));
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void Same(bool same, const std::string& what) {
  if (!same) pilk_fuzz::Finding("the exported snapshot reads back with another " + what);
}

// The machine read back from its export is the machine: every field the
// program meets, and the bytes of the memory it uses.
void CheckRoundTrip(const pilk::MachineDesc& a, const pilk::MachineDesc& b) {
  Same(a.Name == b.Name, "name");
  Same(pilk::EffectiveBiosKB(a) == pilk::EffectiveBiosKB(b), "BIOS memory size");
  Same(a.A20Enabled == b.A20Enabled, "A20 state");
  Same(a.ProgramDataSegment == b.ProgramDataSegment, "program data segment");
  Same(a.XmsPresent == b.XmsPresent, "XMS driver");
  if (a.XmsPresent) {
    Same(a.ExtendedStart == b.ExtendedStart && a.ExtendedEnd == b.ExtendedEnd, "extended memory");
    Same(a.XmsFree.has_value() == b.XmsFree.has_value(), "kind of XMS free memory");
    if (a.XmsFree && b.XmsFree) {
      Same(a.XmsFree->size() == b.XmsFree->size(), "number of XMS free pieces");
      for (std::size_t i = 0; i < a.XmsFree->size() && i < b.XmsFree->size(); ++i) {
        Same((*a.XmsFree)[i].Linear == (*b.XmsFree)[i].Linear && (*a.XmsFree)[i].SizeKB == (*b.XmsFree)[i].SizeKB,
             "XMS free piece " + std::to_string(i));
      }
    }
    Same(a.XmsBlocks.size() == b.XmsBlocks.size(), "number of XMS blocks");
    for (std::size_t i = 0; i < a.XmsBlocks.size(); ++i) {
      const pilk::XmsBlockDesc& x = a.XmsBlocks[i];
      const pilk::XmsBlockDesc& y = b.XmsBlocks[i];
      Same(x.Handle == y.Handle && x.Linear == y.Linear && x.SizeKB == y.SizeKB && x.LockCount == y.LockCount &&
               x.Note == y.Note,
           "XMS block " + std::to_string(i));
    }
  }
  Same(a.EmsPresent == b.EmsPresent, "EMS driver");
  if (a.EmsPresent) {
    Same(a.EmsHeaderSegment.value_or(pilk::EmsDefaultHeaderSegment) ==
             b.EmsHeaderSegment.value_or(pilk::EmsDefaultHeaderSegment),
         "EMS header segment");
    Same(a.EmsHandles.size() == b.EmsHandles.size(), "number of EMS handles");
    for (std::size_t i = 0; i < a.EmsHandles.size(); ++i) {
      const pilk::EmsHandleDesc& x = a.EmsHandles[i];
      const pilk::EmsHandleDesc& y = b.EmsHandles[i];
      Same(x.Handle == y.Handle && x.Pages == y.Pages && x.Note == y.Note, "EMS handle " + std::to_string(i));
    }
    Same(a.EmsFreePages == b.EmsFreePages, "list of free EMS pages");
  }
  // The memory the program reads: the first megabyte and the high memory
  // area, extended memory, every EMS page.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used{{0, 0x110000}};
  if (a.XmsPresent) used.emplace_back(a.ExtendedStart, a.ExtendedEnd);
  for (const pilk::EmsHandleDesc& h : a.EmsHandles)
    for (std::uint64_t p : h.Pages) used.emplace_back(p, p + 16384);
  for (std::uint64_t p : a.EmsFreePages) used.emplace_back(p, p + 16384);
  std::vector<std::uint8_t> x(16384), y(16384);
  for (const auto& [first, end] : used) {
    for (std::uint64_t at = first; at < end; at += x.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), end - at));
      a.Memory->ReadBlock(at, x.data(), n);
      b.Memory->ReadBlock(at, y.data(), n);
      Same(std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin()),
           "memory at " + pilk_fuzz::Hex(at));
    }
  }
}

// The XMS driver starts with the free memory that --describe lists: the
// pieces in address order, those that touch joined (or the extended memory
// that no block holds), however many and in whatever order they came.
void CheckDriverFreeMemory(const pilk::MachineDesc& machine) {
  if (!machine.XmsPresent) return;
  const auto listed = pilk::XmsFreePieces(machine);
  const auto held = pilk::XmsDriverFreeMemory();
  bool same = listed.size() == held.size();
  for (std::size_t i = 0; same && i < held.size(); ++i)
    same = held[i].Linear == listed[i].first && held[i].Linear + held[i].Size == listed[i].second;
  if (!same)
    pilk_fuzz::Finding("the XMS driver starts with " + std::to_string(held.size()) +
                       " free stretches, --describe lists " + std::to_string(listed.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  std::error_code ec;
  fs::remove_all(fixture.Export, ec);  // the export of the input before is no file to name
  WriteFile(fixture.Snapshot, std::vector<std::uint8_t>(data, data + size));
  pilk::MachineDesc machine;
  try {
    machine = pilk::LoadMachine(fixture.Snapshot.string(), PilkDataBytes());
  } catch (const pilk::HostError&) {
    return 0;  // refused with a message: what a broken snapshot must give
  }
  pilk_fuzz::CheckEdges(*machine.Memory);
  (void)pilk::DescribeMachine(machine);
  pilk::InstallMachine(machine);
  CheckDriverFreeMemory(machine);

  pilk::MachineDesc back;
  try {
    back = pilk::LoadMachine(pilk::ExportMachine(machine, fixture.Export.string(), PilkDataBytes()), PilkDataBytes());
  } catch (const pilk::HostError& e) {
    pilk_fuzz::Finding(std::string("a snapshot that loads does not export and load again: ") + e.what());
  }
  CheckRoundTrip(machine, back);
  return 0;
}
