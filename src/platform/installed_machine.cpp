// Installing a machine: real-mode memory over its physical memory, its BIOS
// memory size, the A20 line, the program's data window and its drivers.
#include <string>

#include "platform/ems_driver.h"
#include "platform/installed_machine.h"
#include "platform/machine.h"
#include "platform/printable.h"
#include "platform/xms_driver.h"

namespace pilk {

std::uint16_t ImageBiosWord(const PhysicalMemory& memory) {
  return static_cast<std::uint16_t>(memory.Read(0x413) | (memory.Read(0x414) << 8));
}

std::uint16_t EffectiveBiosKB(const MachineDesc& machine) {
  if (machine.BiosKB) return *machine.BiosKB;
  return machine.Memory ? ImageBiosWord(*machine.Memory) : 0;
}

std::string BiosMemoryProblem(const MachineDesc& machine) {
  constexpr const char* Hint = "; give bios_memory_kb in a snapshot";
  if (machine.BiosKB) {
    const std::uint16_t kb = *machine.BiosKB;
    if (kb == 0 || kb > 1023)
      return "bios_memory_kb: " + std::to_string(kb) + " KB is no conventional memory size (1 to 1023 KB)";
    return {};
  }
  if (!machine.Memory) return "no memory image";
  const PhysicalMemory& memory = *machine.Memory;
  if (memory.End() < 0x415)
    return "the image is too short to hold the BIOS memory size at 0040:0013 (" + std::to_string(memory.End()) +
           " bytes)" + Hint;
  if (memory.ContiguousEnd(0x413) < 0x415)
    return std::string("the image holds no memory at 0040:0013, where the BIOS memory size lies") + Hint;
  const std::uint16_t kb = ImageBiosWord(memory);
  if (kb == 0 || kb > 1023)
    return "the image's BIOS word at 0040:0013 holds " + std::to_string(kb) +
           " KB, no conventional memory size (1 to 1023 KB)" + Hint;
  return {};
}

namespace installed {

namespace {

std::string SourceOf(const MachineDesc& machine) {
  if (machine.Memory && !machine.Memory->Path().empty()) return machine.Memory->Path();
  if (!machine.Name.empty()) return machine.Name;
  return machine.Memory ? machine.Memory->Kind() : std::string("machine");
}

}  // namespace

std::uint16_t CheckedBiosKB(const MachineDesc& machine) {
  if (std::string problem = BiosMemoryProblem(machine); !problem.empty())
    throw HostError(Printable(SourceOf(machine)) + ": " + problem);
  return EffectiveBiosKB(machine);
}

}  // namespace installed

void InstallMachine(const MachineDesc& machine) {
  if (!machine.Memory) throw HostError((machine.Name.empty() ? std::string("machine") : machine.Name) + ": no memory");
  const std::uint16_t biosKB = installed::CheckedBiosKB(machine);
  const bool dataLive = machine.ProgramDataSegment.has_value();
  // The memory a capture program lay in is the program's own: no hit there.
  std::span<const CaptureRange> footprint;
  if (machine.Capture) footprint = machine.Capture->Footprint;
  installed::InstallRealMemory(machine.Memory, biosKB, machine.A20Enabled,
                               machine.ProgramDataSegment.value_or(installed::NotionalDataSegment), dataLive,
                               footprint);
  XmsDriverInstall(machine);
  EmsDriverInstall(machine);
}

}  // namespace pilk
