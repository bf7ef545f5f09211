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
// The bytes [first, end) as "0xFIRST-0xLAST".
std::string HexRange(std::uint64_t first, std::uint64_t end);

// True when a file name ends in ".json", in any case: a snapshot's name.
bool NameEndsInJson(const std::string& name);

// A memory image by its first bytes: an ELF core when it starts with the ELF
// magic, a raw image otherwise. Throws HostError naming the file.
std::shared_ptr<const PhysicalMemory> OpenMemoryImage(const std::string& path);

// The stretches [first, end) of the XMS driver's extended memory that no
// block holds, in address order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> XmsFreePieces(const MachineDesc& machine);

}  // namespace pilk
