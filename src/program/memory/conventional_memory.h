// Real-mode address arithmetic and the conventional-memory region.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

LinearAddress LinearOf(FarPtr p);
// 0: a below b, 1: same byte, 2: a above b.
std::uint8_t CompareAddress(FarPtr a, FarPtr b);
void StepForward(FarPtr& p);
void StepBack(FarPtr& p);
// p moved on by count bytes in the form count calls of StepForward give it.
void StepForwardBy(FarPtr& p, std::uint32_t count);
// p moved back by count bytes in the form count calls of StepBack give it;
// the bytes passed lie above linear 1 (no step back from the bottom).
void StepBackBy(FarPtr& p, std::uint32_t count);
void AdvanceLowChunk(FarPtr& p);
bool IsOwnData(FarPtr p);
// True when p lies strictly inside the program's own memory other than its
// data segment: the memory a capture program lay in, the PSP and the code.
bool IsOwnMemoryBesideData(FarPtr p);
void SeekTopLow(FarPtr& p);

// --- Known text in conventional memory (the listing's measure) ------------------

// False for a byte of the program's own data (or where it shows through
// above 1 MB): it is read live and differs from one hit to the next.
bool LowByteFixed(std::uint64_t linear);
// Learns the windows ending from first to last, leaving out every one that
// holds a byte of the program's own data.
void LearnLowText(std::uint64_t first, std::uint64_t last);
