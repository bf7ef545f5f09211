// The machine formats: the built-in demo machine, raw images, ELF cores and
// snapshots read into a machine description, checked, described and written
// out again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace pilk {

// The program whose data segment a machine may hold is programDataBytes
// long (the loaders check that it fits where the machine puts it).

// The built-in demo machine (deterministic, built in code).
MachineDesc DemoMachine(std::size_t programDataBytes);

// Reads a machine from a file: a snapshot (name ends in .json, or content
// that starts like one), an ELF core (ELF magic) or a raw image. Throws
// HostError naming the file and the problem.
MachineDesc LoadMachine(const std::string& path, std::size_t programDataBytes);
std::shared_ptr<const PhysicalMemory> OpenRawImage(const std::string& path);
std::shared_ptr<const PhysicalMemory> OpenElfCore(const std::string& path);
MachineDesc LoadSnapshot(const std::string& path, std::size_t programDataBytes);
// The machine a raw image or an ELF core describes on its own (extended
// memory as XMS blocks and free memory, no EMS driver).
MachineDesc MachineFromMemory(std::shared_ptr<const PhysicalMemory> memory);

// Checks a machine; throws HostError naming the source and the problem.
void ValidateMachine(const MachineDesc& machine, const std::string& source, std::size_t programDataBytes);

// What --describe prints.
std::string DescribeMachine(const MachineDesc& machine);
// Writes the machine as a snapshot (JSON plus raw image) into dir; returns
// the JSON's path.
std::string ExportMachine(const MachineDesc& machine, const std::string& dir, std::size_t programDataBytes);

}  // namespace pilk
