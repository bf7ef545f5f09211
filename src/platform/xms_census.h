// How far the program's census of XMS handles reaches: it asks about the
// handle numbers up to this many on either side of the handle of the block
// it reserved. The machine formats warn of a block the census cannot reach.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t XmsCensusReach = 0x100;
