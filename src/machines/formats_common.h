// Helpers shared by the readers and writers of machine files (ELF cores,
// snapshots, --describe, --export-machine). Not part of the system's view
// of the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machines/mapped_file.h"
#include "platform/machine.h"

namespace pilk {

// Upper-case hexadecimal, no prefix; at least `digits` digits.
std::string HexString(std::uint64_t value, int digits = 1);
// The bytes [first, end) as "0xFIRST-0xLAST".
std::string HexRange(std::uint64_t first, std::uint64_t end);

// True when a file name ends in ".json", in any case: a snapshot's name.
bool NameEndsInJson(const std::string& name);

// A memory image by its first bytes, from a file mapped already: an ELF core
// when it starts with the ELF magic, a raw image otherwise.
std::shared_ptr<const PhysicalMemory> MemoryOf(std::shared_ptr<const MappedFile> file);

// The largest snapshot file read.
inline constexpr std::uint64_t SnapshotMaxBytes = std::uint64_t{16} << 20;

// True when a file holds a snapshot by its content, whatever its name and
// size: its first byte after blanks (and a UTF-8 byte order mark) '{', and
// no zero byte in it, or in its first SnapshotMaxBytes when it is larger
// (it is then read as a snapshot, and refused as too large for one). A
// memory image never passes: a raw one starts with the interrupt table and
// holds zero bytes (unused vectors, the BIOS data area), an ELF core starts
// with its magic.
bool HoldsSnapshotText(const MappedFile& file);

// A snapshot read from a file mapped already; as LoadSnapshot.
MachineDesc SnapshotFrom(const std::shared_ptr<const MappedFile>& file, std::size_t programDataBytes);

// The XMS driver's free memory as stretches [first, end) in address order:
// the machine's list of free pieces when it has one (pieces that touch
// joined), else the extended memory that no block holds.
std::vector<std::pair<std::uint64_t, std::uint64_t>> XmsFreePieces(const MachineDesc& machine);

// The "Warning: ..." lines of --describe: blocks the handle census does not
// reach, free memory the reservation does not take, core segments that are
// not RAM or lie beyond a gap, bytes beyond 4 GiB, addresses shown in 7
// digits. Empty for a machine whose memory is all searched.
std::vector<std::string> UnsearchedWarnings(const MachineDesc& machine);

}  // namespace pilk
