// A machine to search: its physical memory and what its drivers hold. The
// demo machine, raw images, ELF cores and snapshots all come down to this;
// InstallMachine builds real-mode memory and the XMS and EMS drivers on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pilk {

// A host-side error about the machine or the command line: the message names
// the file and the problem; the host prints "pilk: " + message, exit code 2.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The machine's memory could not be read while the program ran: its file
// shrank or a read of it failed. The message names the file and what
// happened ("FILE: the image shrank while it was read").
struct MemoryReadError : HostError {
  using HostError::HostError;
};

// One stretch of physical memory that an image holds (for --describe).
struct MemorySegment {
  std::uint64_t Address = 0;  // physical address of the first byte
  std::uint64_t Size = 0;     // bytes present (zeros past the file's bytes count)
  std::string Note;           // e.g. "RAM", "file bytes 0x1000-0x1fff"
};

// Physical memory of a machine. Addresses not held read as 0xFF.
class PhysicalMemory {
 public:
  virtual ~PhysicalMemory() = default;
  virtual std::uint8_t Read(std::uint64_t address) const = 0;
  // Copies count bytes from address; absent bytes as 0xFF.
  virtual void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const;
  // Bytes [address, address + count) will be read soon: memory kept in a
  // file may read them ahead. A hint only; reads give the same bytes.
  virtual void WillRead(std::uint64_t address, std::size_t count) const {
    (void)address;
    (void)count;
  }
  // One past the highest address held.
  virtual std::uint64_t End() const = 0;
  // "raw image", "ELF64 core", "ELF32 core", "demo machine".
  virtual std::string Kind() const = 0;
  virtual std::vector<MemorySegment> Segments() const = 0;
  // The file the memory came from (empty for the demo machine).
  virtual std::string Path() const { return {}; }
  // RAM that runs on without a gap from 0x110000: the end of extended memory
  // (0 or at most 0x110000 when there is none).
  virtual std::uint64_t ContiguousEnd(std::uint64_t from) const;
};

struct XmsBlockDesc {
  std::uint16_t Handle = 0;
  std::uint32_t Linear = 0;  // physical address of the first byte
  std::uint16_t SizeKB = 0;
  std::uint8_t LockCount = 0;
  std::string Note;  // who holds it (for --describe), may be empty
};

// A stretch of free memory that the XMS driver hands out blocks from.
struct XmsFreePiece {
  std::uint32_t Linear = 0;  // physical address of the first byte
  std::uint32_t SizeKB = 0;  // at least 1
};

struct EmsHandleDesc {
  std::uint16_t Handle = 0;
  std::vector<std::uint64_t> Pages;  // physical address of each 16 KB page
  std::string Note;
};

// A stretch of the first megabyte that the program which took a capture lay
// in while it read the memory (its PSP, its environment, its image): DOS
// wrote those bytes there for it, so they hold nothing that was lost.
struct CaptureRange {
  std::uint32_t First = 0;  // linear address of the first byte
  std::uint32_t End = 0;    // linear address one past the last byte
  std::string What;         // what lies there ("PSP"), for --describe; may be empty
};

// What a snapshot says about the capture it was taken by.
struct CaptureDesc {
  std::string Program;                  // the capture program, for --describe; may be empty
  std::vector<CaptureRange> Footprint;  // where it lay, in the order given
};

struct MachineDesc {
  std::shared_ptr<const PhysicalMemory> Memory;
  std::string Name;  // shown by --describe
  // The image's name as a snapshot gives it, where the file used has
  // another (it differs only by case); empty otherwise.
  std::string ImageNamedAs;
  std::optional<std::uint16_t> BiosKB;  // default: the image's own word at 0040:0013
  bool A20Enabled = false;              // the A20 line's state at start
  // XMS driver.
  bool XmsPresent = false;
  std::vector<XmsBlockDesc> XmsBlocks;     // allocated blocks of other programs
  std::uint64_t ExtendedStart = 0x110000;  // extended memory the driver manages
  std::uint64_t ExtendedEnd = 0;           //   [start, end), whole KB; the rest of it is free
  // False where a snapshot with free pieces left the range out: it then only
  // spans the blocks and pieces, and need not be whole KB.
  bool ExtendedGiven = true;
  // When given, the driver's free memory is exactly these pieces: only they
  // and the blocks are XMS memory, the rest of [start, end) is neither.
  std::optional<std::vector<XmsFreePiece>> XmsFree;
  // EMS driver.
  bool EmsPresent = false;
  std::vector<EmsHandleDesc> EmsHandles;          // active handles, handle 0 among them
  std::vector<std::uint64_t> EmsFreePages;        // unallocated pages
  std::optional<std::uint16_t> EmsHeaderSegment;  // where the driver's header lies
  // Where the program's data segment lies (its segment); none for a raw image.
  std::optional<std::uint16_t> ProgramDataSegment;
  // The capture the machine was taken by, when a snapshot says.
  std::optional<CaptureDesc> Capture;
};

// The BIOS memory size -------------------------------------------------------

// The BIOS data word at 0040:0013 as the memory holds it.
std::uint16_t ImageBiosWord(const PhysicalMemory& memory);

// The conventional memory size a machine starts with: the snapshot's value
// or the image's own BIOS word.
std::uint16_t EffectiveBiosKB(const MachineDesc& machine);

// Why the machine's conventional memory size cannot be used, or empty when
// it can. The image must hold the BIOS word unless a size is given, and the
// size must be 1 to 1023 KB (LowTop's segment, the size times 64, is a
// 16-bit number other than 0). The one rule for every kind of machine.
std::string BiosMemoryProblem(const MachineDesc& machine);

// Makes the machine the one that real-mode memory, the INT services and the
// drivers stand for. Resets the drivers' state and their call records.
void InstallMachine(const MachineDesc& machine);

}  // namespace pilk
