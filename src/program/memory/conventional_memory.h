// Real-mode address arithmetic and the conventional-memory region.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

LinearAddress LinearOf(FarPtr p);
// 0: a below b, 1: same byte, 2: a above b.
std::uint8_t CompareAddress(FarPtr a, FarPtr b);
void StepForward(FarPtr& p);
void StepBack(FarPtr& p);
void AdvanceLowChunk(FarPtr& p);
bool IsOwnData(FarPtr p);
void SeekTopLow(FarPtr& p);
