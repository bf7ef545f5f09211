// How the physical memory of an image becomes a machine: its extended memory
// (from 0x110000 on) as XMS blocks and free memory, no EMS driver.
#include <algorithm>
#include <string>
#include <utility>

#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/printable.h"
#include "platform/xms_driver.h"

namespace pilk {

namespace {

// How extended memory from 0x110000 to `end` becomes blocks: pieces of at
// most 65,535 KB in address order; all but the last allocated (to "the
// image"), with ascending handles; the last left free. Whole KB only, at
// most up to 4 GiB. Sets XmsPresent, XmsBlocks, ExtendedStart/End.
void LayOutExtendedMemory(MachineDesc& machine, std::uint64_t end) {
  constexpr std::uint64_t start = 0x110000;
  constexpr std::uint64_t linearLimit = 0x100000000ULL;  // 32-bit linear addresses
  constexpr std::uint64_t pieceBytes = std::uint64_t{XmsMaxBlockKB} * 1024;
  machine.XmsBlocks.clear();
  machine.ExtendedStart = start;
  end = std::min(end, linearLimit);
  const std::uint64_t kb = end > start ? (end - start) / 1024 : 0;
  if (kb == 0) {
    // No whole KB above the high memory area: no extended memory, no driver.
    machine.XmsPresent = false;
    machine.ExtendedEnd = start;
    return;
  }
  machine.XmsPresent = true;
  machine.ExtendedEnd = start + kb * 1024;
  // Every piece but the last is a block the image holds; the last stays free,
  // so the reservation takes it and gets the highest handle.
  std::uint64_t at = start;
  std::uint16_t handle = XmsFirstHandle;
  while (machine.ExtendedEnd - at > pieceBytes) {
    XmsBlockDesc block;
    block.Handle = handle;
    block.Linear = static_cast<std::uint32_t>(at);
    block.SizeKB = static_cast<std::uint16_t>(XmsMaxBlockKB);
    block.LockCount = 0;
    block.Note = "the image";
    machine.XmsBlocks.push_back(block);
    at += pieceBytes;
    handle = static_cast<std::uint16_t>(handle + XmsHandleStride);
  }
}

}  // namespace

MachineDesc MachineFromMemory(std::shared_ptr<const PhysicalMemory> memory) {
  if (!memory) throw HostError("no memory image");
  MachineDesc machine;
  machine.Memory = std::move(memory);
  const PhysicalMemory& held = *machine.Memory;
  machine.Name = held.Path().empty() ? held.Kind() : held.Path();
  // Refuse a broken BIOS word before the screen is taken.
  if (std::string problem = BiosMemoryProblem(machine); !problem.empty())
    throw HostError(Printable(machine.Name) + ": " + problem);
  machine.A20Enabled = false;
  LayOutExtendedMemory(machine, held.ContiguousEnd(0x110000));
  machine.EmsPresent = false;
  return machine;
}

}  // namespace pilk
