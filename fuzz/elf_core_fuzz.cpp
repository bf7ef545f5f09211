// ELF cores: the fuzzed bytes are the core file. It is read as --machine
// reads a file with the ELF magic; what loads is described, its reads
// checked around every segment's edges and installed.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "program/driver/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pilk_fuzz::MemoryFile file(data, size);
  std::shared_ptr<const pilk::PhysicalMemory> memory;
  try {
    memory = pilk::OpenElfCore(file.Path());
  } catch (const pilk::HostError&) {
    return 0;  // refused with a message: what a broken core must give
  }
  // A core that opens may still hold no machine; its memory reads alike
  // either way.
  pilk_fuzz::CheckEdges(*memory);
  pilk::MachineDesc machine;
  try {
    machine = pilk::MachineFromMemory(memory);
    pilk::ValidateMachine(machine, file.Path(), PilkDataBytes());
  } catch (const pilk::HostError&) {
    return 0;
  }
  (void)pilk::DescribeMachine(machine);
  pilk::InstallMachine(machine);
  return 0;
}
