// Placeholders until real-mode memory, the machines and the drivers land.
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/registers.h"

std::uint8_t ReadRealByte(FarPtr) { return 0xFF; }
OwnRange OwnDataRange() { return {}; }
std::uint16_t BiosMemorySizeKB() { return 640; }
void RegisterProgramData(void*, std::size_t) {}
std::uint16_t ProgramDataSegment() { return 0x1000; }
bool WriteRealBytes(LinearAddress, const std::uint8_t*, std::size_t) { return false; }
void ReadRealBytes(LinearAddress, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = 0xFF;
}
void Intr(std::uint8_t, Registers&) {}
void XmsFarCall(FarPtr, Registers&) {}
namespace pilk {
void PhysicalMemory::ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) out[i] = Read(address + i);
}
std::uint64_t PhysicalMemory::ContiguousEnd(std::uint64_t) const { return 0; }
MachineDesc DemoMachine() { return {}; }
std::shared_ptr<const PhysicalMemory> OpenRawImage(const std::string& path) { throw HostError(path + ": raw images are not read yet"); }
MachineDesc MachineFromMemory(std::shared_ptr<const PhysicalMemory>) { return {}; }
void InstallMachine(const MachineDesc&) {}
}  // namespace pilk
