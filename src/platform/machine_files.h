// Helpers shared by the readers and writers of machine files (ELF cores,
// snapshots, --describe, --export-machine). Not part of the system's view
// of the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace pilk {

// Upper-case hexadecimal, no prefix; at least `digits` digits.
std::string HexString(std::uint64_t value, int digits = 1);

// A memory image by its first bytes: an ELF core when it starts with the ELF
// magic, a raw image otherwise. Throws HostError naming the file.
std::shared_ptr<const PhysicalMemory> OpenMemoryImage(const std::string& path);

// The BIOS data word at 0040:0013 as the memory holds it.
std::uint16_t ImageBiosWord(const PhysicalMemory& memory);
// Why the memory cannot give that word ("the image is too short ..."), or
// empty when it holds it.
std::string BiosWordProblem(const PhysicalMemory& memory);

// The conventional memory size a machine starts with: the snapshot's value
// or the image's own BIOS word.
std::uint16_t EffectiveBiosKB(const MachineDesc& machine);

// The stretches [first, end) of the XMS driver's extended memory that no
// block holds, in address order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> XmsFreePieces(const MachineDesc& machine);

}  // namespace pilk
