// XMS blocks: the handle census, chunk reads and the walk to the top of a text.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

void XmsCensus();
void XmsReadChunk(std::uint32_t length, std::uint8_t index, LinearAddress position, FarPtr destination);
std::uint16_t XmsChunkLength(LinearAddress position, std::uint8_t index);
// Every zero byte of the 16,380 bytes at buffer becomes 0x01.
void ReplaceNulBytes(FarPtr buffer);
// The chunk of XmsChunkLen bytes from start into the scan buffer as the
// search reads it: on a buffer cleared first when it is short, its zero
// bytes marked.
void XmsReadSearchChunk(LinearAddress start);
void XmsSeekTop(FarPtr& hitPointer);
