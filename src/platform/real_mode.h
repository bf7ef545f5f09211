// Real-mode memory as the program sees it: segment:offset addresses, byte
// reads anywhere in the first megabyte (and the high memory area above it),
// the BIOS data word with the conventional memory size, and the place of the
// program's own data segment in that address space.
#pragma once

#include <cstddef>
#include <cstdint>

// A real-mode address. Laid out as a DOS build stores a far pointer:
// offset in the low word, segment in the high word.
struct FarPtr {
  std::uint16_t Offset = 0;
  std::uint16_t Segment = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};
static_assert(sizeof(FarPtr) == 4);

inline constexpr FarPtr MakeFar(std::uint16_t segment, std::uint16_t offset) { return FarPtr{offset, segment}; }

using LinearAddress = std::uint32_t;

// The byte memory holds at p. Never fails, never writes; addresses from
// 0x100000 up read the high memory area when the A20 line is enabled and
// wrap to the bottom of memory when it is off.
std::uint8_t ReadRealByte(FarPtr p);

// The first and the last byte of the program's data segment as far pointers.
struct OwnRange {
  FarPtr First;
  FarPtr Last;
};
OwnRange OwnDataRange();

// The BIOS data word at 0040:0013: conventional memory size in KB.
std::uint16_t BiosMemorySizeKB();

// --- Services for the platform's drivers and for start-up ------------------

// The program's data segment lives in host memory; the platform maps it at a
// real-mode address. The drivers write their results (moved chunks, handle
// tables) through these, as a PC driver writes into the caller's memory.
void RegisterProgramData(void* base, std::size_t size);
// Segment of the program's data segment (its first byte is Segment:0000).
std::uint16_t ProgramDataSegment();
// Writes bytes at a real-mode linear address; only the program's own data
// segment is writable, everything else is left as it is (PILK never writes
// other programs' memory). Returns false when nothing could be written.
bool WriteRealBytes(LinearAddress linear, const std::uint8_t* bytes, std::size_t count);
// Reads bytes at a real-mode linear address (A20 rules apply above 1 MB).
void ReadRealBytes(LinearAddress linear, std::uint8_t* out, std::size_t count);
