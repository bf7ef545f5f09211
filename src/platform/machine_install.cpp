// Installing a machine: real-mode memory over its physical memory, its BIOS
// memory size, the A20 line, the program's data window and its drivers.
#include <string>

#include "platform/ems_driver.h"
#include "platform/installed_machine.h"
#include "platform/machine.h"
#include "platform/xms_driver.h"

namespace pilk {

std::uint16_t ImageBiosWord(const PhysicalMemory& memory) {
  return static_cast<std::uint16_t>(memory.Read(0x413) | (memory.Read(0x414) << 8));
}

std::string BiosWordProblem(const PhysicalMemory& memory) {
  if (memory.End() < 0x415)
    return "the image is too short to hold the BIOS memory size at 0040:0013 (" + std::to_string(memory.End()) +
           " bytes)";
  if (memory.ContiguousEnd(0x413) < 0x415)
    return "the image holds no memory at 0040:0013, where the BIOS memory size lies";
  return {};
}

std::uint16_t EffectiveBiosKB(const MachineDesc& machine) {
  if (machine.BiosKB) return *machine.BiosKB;
  return machine.Memory ? ImageBiosWord(*machine.Memory) : 0;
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
  const std::string source = SourceOf(machine);
  std::uint32_t kb = 0;
  if (machine.BiosKB) {
    kb = *machine.BiosKB;
  } else {
    if (!machine.Memory) throw HostError(source + ": no memory image");
    if (std::string problem = BiosWordProblem(*machine.Memory); !problem.empty()) throw HostError(source + ": " + problem);
    kb = ImageBiosWord(*machine.Memory);
  }
  if (kb == 0) throw HostError(source + ": the BIOS memory size at 0040:0013 is 0 KB");
  if (kb * 64 > 0xFFFF)
    throw HostError(source + ": the BIOS memory size at 0040:0013 is " + std::to_string(kb) +
                    " KB, more than real-mode memory can hold (at most 1023 KB)");
  return static_cast<std::uint16_t>(kb);
}

}  // namespace installed

void InstallMachine(const MachineDesc& machine) {
  if (!machine.Memory) throw HostError((machine.Name.empty() ? std::string("machine") : machine.Name) + ": no memory");
  const std::uint16_t biosKB = installed::CheckedBiosKB(machine);
  const bool dataLive = machine.ProgramDataSegment.has_value();
  installed::InstallRealMemory(machine.Memory, biosKB, machine.A20Enabled,
                               machine.ProgramDataSegment.value_or(installed::NotionalDataSegment), dataLive);
  XmsDriverInstall(machine);
  EmsDriverInstall(machine);
}

}  // namespace pilk
