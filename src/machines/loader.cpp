// Choosing how a machine file is read: a snapshot by its name, a memory
// image otherwise. The machine comes back checked.
#include <string>

#include "machines/machine_files.h"
#include "machines/machines.h"
#include "platform/machine.h"

namespace pilk {

MachineDesc LoadMachine(const std::string& path, std::size_t programDataBytes) {
  // A snapshot is checked as it is read.
  if (NameEndsInJson(path)) return LoadSnapshot(path, programDataBytes);
  MachineDesc machine = MachineFromMemory(OpenMemoryImage(path));
  ValidateMachine(machine, path, programDataBytes);
  return machine;
}

}  // namespace pilk
