// Placeholders until ELF cores, snapshots, --describe and --export-machine land.
#include "platform/machine.h"

namespace pilk {
MachineDesc LoadMachine(const std::string& path) { return MachineFromMemory(OpenRawImage(path)); }
std::shared_ptr<const PhysicalMemory> OpenElfCore(const std::string& path) { throw HostError(path + ": ELF cores are not read yet"); }
MachineDesc LoadSnapshot(const std::string& path) { throw HostError(path + ": snapshots are not read yet"); }
void ValidateMachine(const MachineDesc&, const std::string&) {}
std::string DescribeMachine(const MachineDesc&) { return {}; }
std::string ExportMachine(const MachineDesc&, const std::string& dir) { return dir; }
}  // namespace pilk
