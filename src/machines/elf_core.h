// ELF cores: the cores that emulators and virtual machines write of a guest
// (QEMU's dump-guest-memory, VirtualBox's dumpvmcore). Their headers are
// parsed here; SegmentedMemory reads the memory they describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machines/mapped_file.h"

namespace pilk {

// A PT_LOAD segment: MemSize bytes of memory at its physical address, the
// first FileSize of them the file's bytes from Offset, the rest zeros. A
// segment with no file bytes (an MMIO range) is absent and reads as 0xFF.
struct LoadSegment {
  std::uint64_t Address = 0;   // p_paddr
  std::uint64_t MemSize = 0;   // p_memsz
  std::uint64_t FileSize = 0;  // p_filesz
  std::uint64_t Offset = 0;    // p_offset
  std::size_t Index = 0;       // program header number
  std::uint64_t End() const { return Address + MemSize; }
  bool Present() const { return FileSize > 0; }
};

struct ElfCoreHeaders {
  bool Elf64 = false;
  // By address; each holds memory (MemSize > 0) and no two overlap.
  std::vector<LoadSegment> Segments;
};

// Reads the ELF header and the program headers of file. Throws HostError
// naming the file and the problem.
ElfCoreHeaders ParseElfCore(const MappedFile& file);

}  // namespace pilk
