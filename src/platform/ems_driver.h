// The platform's EMS driver: handles with their logical pages (16,384 bytes
// each, every page backed by a physical page of the machine's memory), the
// unallocated pages, and the INT 0x67 functions 0x40-0x43, 0x45, 0x46,
// 0x4B-0x4D and 0x57 (AL = 0), answering with the status in AH as an EMS 4.0
// driver does. Pages are lent read-only: a move may only write into the
// caller's own data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registers.h"

namespace pilk {

// What the driver answers in AH, by the interface's status codes.
enum class EmsStatus : std::uint8_t {
  Ok = 0x00,
  SoftwareFault = 0x80,
  InvalidHandle = 0x83,
  UndefinedFunction = 0x84,
  NoHandles = 0x85,
  MoreThanTotal = 0x87,
  NotEnoughPages = 0x88,
  ZeroPages = 0x89,
  PageOutOfRange = 0x8A,
  UndefinedSubfunction = 0x8F,
  RegionPastHandle = 0x93,
  OffsetTooLarge = 0x95,
  RegionTooLong = 0x96,
  UndefinedMemoryType = 0x98,
  AddressWraps = 0xA2,
};

// The status in AH of registers the driver returned.
inline EmsStatus EmsStatusOf(const Registers& r) { return static_cast<EmsStatus>(r.AH()); }

inline constexpr std::uint32_t EmsPageSize = 16384;
// Handles an EMS 4.0 driver can have (0 to 254).
inline constexpr std::size_t EmsHandleLimit = 255;
// The name at offset 10 of the driver's device header.
inline constexpr char EmsDeviceName[] = "EMMXXXX0";
inline constexpr std::size_t EmsDeviceNameLength = sizeof EmsDeviceName - 1;
// The device header: next driver, attributes, strategy, interrupt, name.
inline constexpr std::uint32_t EmsHeaderBytes = 18;
// Where the driver lies when the machine does not say, its INT 0x67 entry
// within that segment, and the page frame it reports.
inline constexpr std::uint16_t EmsDefaultHeaderSegment = 0xC800;
inline constexpr std::uint16_t EmsInterruptOffset = 0x0030;
inline constexpr std::uint16_t EmsPageFrameSegment = 0xD000;

// The move memory region structure as the driver read it.
struct EmsMoveFields {
  std::uint32_t Length = 0;
  std::uint8_t SourceType = 0;
  std::uint16_t SourceHandle = 0;
  std::uint16_t SourceOffset = 0;
  std::uint16_t SourcePageOrSegment = 0;
  std::uint8_t DestType = 0;
  std::uint16_t DestHandle = 0;
  std::uint16_t DestOffset = 0;
  std::uint16_t DestPageOrSegment = 0;
};

struct EmsCallRecord {
  std::uint8_t Function = 0;
  Registers In;
  Registers Out;
  std::optional<EmsMoveFields> Move;
};

struct EmsHandleState {
  std::uint16_t Handle = 0;
  std::vector<std::uint64_t> Pages;  // physical address of each logical page
  std::string Owner;
};

// Puts the driver in the machine's start state (or removes it when the
// machine has none), lays its device header into real-mode memory when the
// machine holds none where the driver lies, and clears its record of calls.
void EmsDriverInstall(const MachineDesc& machine);

bool EmsDriverInstalled();
// Segment of the driver's device header (what INT 0x21 AH=0x35 AL=0x67 answers).
std::uint16_t EmsDriverHeaderSegment();
std::vector<EmsHandleState> EmsDriverHandles();  // active handles in handle order
std::vector<std::uint64_t> EmsDriverFreePages();

// The record of the calls the driver received, for tests. Nothing is
// recorded until a test turns recording on; installing a machine clears the
// record and leaves the switch as it is.
void EmsDriverRecordCalls(bool on);
const std::vector<EmsCallRecord>& EmsDriverCalls();

// Records the driver's calls for as long as it lives.
class EmsCallRecording {
 public:
  EmsCallRecording() { EmsDriverRecordCalls(true); }
  ~EmsCallRecording() { EmsDriverRecordCalls(false); }
  EmsCallRecording(const EmsCallRecording&) = delete;
  EmsCallRecording& operator=(const EmsCallRecording&) = delete;
};

// INT 0x67.
void EmsDriverCall(Registers& regs);

}  // namespace pilk
