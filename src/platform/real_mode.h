// Real-mode memory as the program sees it: segment:offset addresses, byte
// reads anywhere in the first megabyte (and the high memory area above it),
// the BIOS data word with the conventional memory size, and the place of the
// program's own data segment, and of any other memory of its own, in that
// address space.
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

// The bytes ReadRealByte gives at from and at each following offset of its
// segment (the offset counts on modulo 64 KB), count of them, into out, read
// all before any is stored. Refused (false, nothing copied) where the run
// meets the program's own data: there a move must go in the PC's order, each
// store seen by the reads after it.
bool ReadRealRun(FarPtr from, std::uint8_t* out, std::size_t count);

// The first and the last byte of the program's data segment as far pointers.
struct OwnRange {
  FarPtr First;
  FarPtr Last;
};
OwnRange OwnDataRange();

// Every stretch of memory that is the program's own, its data segment first,
// each from its first to its last byte. Where the program runs from the
// memory it searches (on a PC its PSP, environment, code and stack lie there
// too), and on a machine captured by a DOS program (the memory that program
// lay in, where DOS wrote it), there are more than one: a copy of the phrase
// inside one is the program's own.
inline constexpr std::size_t OwnRangesRoom = 16;
struct OwnMemory {
  OwnRange Ranges[OwnRangesRoom];
  std::size_t Count = 0;
};
OwnMemory OwnMemoryRanges();

// The BIOS data word at 0040:0013: conventional memory size in KB.
std::uint16_t BiosMemorySizeKB();

// Segment of the program's data segment (its first byte is Segment:0000),
// as a DOS program finds it in its DS register.
std::uint16_t ProgramDataSegment();
