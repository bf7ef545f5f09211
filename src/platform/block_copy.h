// The copy a move makes of a machine's memory: the bytes a driver's move
// takes out of the image into the program's data pass through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pilk {

// Copies count bytes from from to to (the ranges do not overlap). Vector
// loads and stores, AVX2 where the processor has it: the C library's copy
// of a chunk of 16 KB from memory outside the caches uses the processor's
// string move on x86-64, which on some processors leaves the destination
// slower to read back at once, and a move's bytes are read back at once.
void CopyBlock(std::uint8_t* to, const std::uint8_t* from, std::size_t count);

}  // namespace pilk
