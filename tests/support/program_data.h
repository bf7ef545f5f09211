// The size of the program's data segment, as the host hands it to the
// machine formats.
#pragma once

#include <cstddef>

#include "program/state/data_segment.h"

inline constexpr std::size_t kProgramDataBytes = sizeof(DataSegmentLayout);
