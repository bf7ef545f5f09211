// The recovery file PIL.K and the byte-by-byte save with its stop rules.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

void SaveFromLow(FarPtr top);
void SaveFromXms(FarPtr top);
void SaveFromEms(FarPtr top);

// The length of the header line that a save from top, in the region in
// hand, writes before the text.
std::uint8_t SaveHeaderLength(FarPtr top);

// The number of text bytes the save from top would write, found by the
// save's own byte loop and end rule, without opening PIL.K, showing a byte
// or reading a key. The state is left as the save leaves it (StopSaving,
// and for XMS and EMS the scan buffer and the place of the next byte).
std::uint64_t MeasureFromLow(FarPtr top);
std::uint64_t MeasureFromXms(FarPtr top);
std::uint64_t MeasureFromEms(FarPtr top);
