// Raw memory images: the fuzzed bytes are the first bytes of the image, the
// last two of them a number of KB of zeros that follow, so that an image may
// reach past 0x110000 and bring extended memory (up to 4 MB) without a
// fuzzed input of megabytes. The image is opened and checked as --machine
// opens a file without the ELF magic; what loads is described, its reads
// checked and installed.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "program/driver/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t length = size;
  if (size >= 2) length += (std::uint64_t{data[size - 2]} | std::uint64_t{data[size - 1]} << 8) % 4096 * 1024;
  pilk_fuzz::MemoryFile file(data, size, length);
  pilk::MachineDesc machine;
  try {
    machine = pilk::MachineFromMemory(pilk::OpenRawImage(file.Path()));
    pilk::ValidateMachine(machine, file.Path(), PilkDataBytes());
  } catch (const pilk::HostError&) {
    return 0;  // refused with a message: what a broken image must give
  }
  if (machine.Memory->End() != length) pilk_fuzz::Finding("the image's end is not the file's length");
  pilk_fuzz::CheckEdges(*machine.Memory);
  (void)pilk::DescribeMachine(machine);
  pilk::InstallMachine(machine);
  return 0;
}
