// Real-mode memory as the platform's drivers and the program's start-up
// reach it: the program's data segment registered at its real-mode place,
// and block reads and writes at linear addresses, as a PC driver reads the
// caller's records and writes its results into the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/real_mode.h"

// The program's data segment lives in host memory; the platform maps it at
// a real-mode address (ProgramDataSegment) and the drivers write their
// results (moved chunks, handle tables) through it.
void RegisterProgramData(void* base, std::size_t size);
// Writes bytes at a real-mode linear address; only the program's own data
// segment is writable, everything else is left as it is (PILK never writes
// other programs' memory). Returns false when nothing could be written.
bool WriteRealBytes(LinearAddress linear, const std::uint8_t* bytes, std::size_t count);
// The program's own bytes that a write of count bytes at a real-mode linear
// address reaches, when they are one stretch of its data segment (the range
// neither wraps nor leaves it), so that a driver's move copies into them
// directly; null otherwise and for count 0. A write there is the write
// WriteRealBytes would make.
std::uint8_t* RealDataBytes(LinearAddress linear, std::size_t count);
// Reads bytes at a real-mode linear address (A20 rules apply above 1 MB).
void ReadRealBytes(LinearAddress linear, std::uint8_t* out, std::size_t count);
