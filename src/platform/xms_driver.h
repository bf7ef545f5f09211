// The platform's XMS driver: a handle table of extended memory blocks with
// lock counts, free extended memory, the local A20 count, and the functions
// 0x00 and 0x05-0x0E behind its entry point, answering in the registers as
// an XMS 2.0/3.0 driver does (AX = 1 success, AX = 0 failure, code in BL).
// Extended memory is the machine's physical memory, lent read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/registers.h"

namespace pilk {

// What the driver answers in BL, by the interface's error codes (Ok where
// a function reports no error).
enum class XmsResult : std::uint8_t {
  Ok = 0x00,
  NotImplemented = 0x80,
  A20StillEnabled = 0x94,
  NoMemory = 0xA0,
  NoHandles = 0xA1,
  InvalidHandle = 0xA2,
  InvalidSourceHandle = 0xA3,
  InvalidSourceOffset = 0xA4,
  InvalidDestHandle = 0xA5,
  InvalidDestOffset = 0xA6,
  InvalidLength = 0xA7,
  NotLocked = 0xAA,
  BlockLocked = 0xAB,
  LockOverflow = 0xAC,
};

// The answer in BL of registers the driver returned.
inline XmsResult XmsResultOf(const Registers& r) { return static_cast<XmsResult>(r.BL()); }

// Where the driver's entry point lies (INT 0x2F AX=0x4310 answers it).
inline constexpr FarPtr XmsDriverEntryPoint = MakeFar(0x0C12, 0x0010);
// Handle numbers are offsets into the driver's handle table: the first
// handle of a machine and the distance between neighbours. With 64 blocks
// (the most a 4 GiB image gives) every handle lies within 256 of the next.
inline constexpr std::uint16_t XmsFirstHandle = 0x2A40;
inline constexpr std::uint16_t XmsHandleStride = 4;
// Handles the driver has room for (more when a machine brings more blocks).
inline constexpr std::size_t XmsHandleRoom = 128;
// Largest block the driver hands out or holds, in KB (16-bit sizes).
inline constexpr std::uint32_t XmsMaxBlockKB = 0xFFFF;

// The move structure as the driver read it from the caller's memory.
struct XmsMoveFields {
  std::uint32_t Length = 0;
  std::uint16_t SourceHandle = 0;
  std::uint32_t SourceOffset = 0;
  std::uint16_t DestHandle = 0;
  std::uint32_t DestOffset = 0;
};

// One call the driver received: the function, the registers it was given
// and those it returned, and for a move the structure it read.
struct XmsCallRecord {
  std::uint8_t Function = 0;
  Registers In;
  Registers Out;
  std::optional<XmsMoveFields> Move;
};

struct XmsBlockState {
  std::uint16_t Handle = 0;
  std::uint32_t Linear = 0;
  std::uint16_t SizeKB = 0;
  std::uint8_t LockCount = 0;
  std::string Owner;  // "" for blocks allocated through the driver
};

// Puts the driver in the machine's start state (or removes it when the
// machine has none) and clears its record of calls.
void XmsDriverInstall(const MachineDesc& machine);

bool XmsDriverInstalled();
// Handles the machine came with: a new allocation is numbered above them.
std::vector<XmsBlockState> XmsDriverBlocks();  // allocated blocks, in handle order
std::optional<XmsBlockState> XmsDriverBlock(std::uint16_t handle);
// Free extended memory as [linear, linear + size) stretches, in address order.
struct XmsFreeStretch {
  std::uint64_t Linear = 0;
  std::uint64_t Size = 0;
};
std::vector<XmsFreeStretch> XmsDriverFreeMemory();
std::uint16_t XmsDriverLocalA20Count();

// The record of the calls the driver received, for tests. Nothing is
// recorded until a test turns recording on (a scan of 4 GiB makes some
// 260,000 calls); installing a machine clears the record and leaves the
// switch as it is.
void XmsDriverRecordCalls(bool on);
const std::vector<XmsCallRecord>& XmsDriverCalls();
void XmsDriverClearCalls();

// Records the driver's calls for as long as it lives.
class XmsCallRecording {
 public:
  XmsCallRecording() { XmsDriverRecordCalls(true); }
  ~XmsCallRecording() { XmsDriverRecordCalls(false); }
  XmsCallRecording(const XmsCallRecording&) = delete;
  XmsCallRecording& operator=(const XmsCallRecording&) = delete;
};

// The driver's functions, as XmsFarCall reaches them; a call to another
// address than the entry point finds no driver and gets "not implemented".
void XmsDriverCall(Registers& regs, bool atEntryPoint = true);

}  // namespace pilk
