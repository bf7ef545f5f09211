// Choosing how a machine file is read: a snapshot by its name or its
// content, a memory image otherwise. The file is opened once, and the
// machine comes back checked.
#include <string>

#include "machines/formats_common.h"
#include "machines/machines.h"
#include "machines/mapped_file.h"
#include "platform/machine.h"

namespace pilk {

MachineDesc LoadMachine(const std::string& path, std::size_t programDataBytes) {
  const bool named = NameEndsInJson(path);
  std::shared_ptr<const MappedFile> file =
      MappedFile::Open(path, named ? MappedFile::Kind::Snapshot : MappedFile::Kind::MemoryImage);
  // A snapshot is checked as it is read.
  if (named || HoldsSnapshotText(*file)) return SnapshotFrom(file, programDataBytes);
  MachineDesc machine = MachineFromMemory(MemoryOf(std::move(file)));
  ValidateMachine(machine, path, programDataBytes);
  return machine;
}

}  // namespace pilk
