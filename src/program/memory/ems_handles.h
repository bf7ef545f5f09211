// EMS handles: the handle list, chunk reads, (page, offset) arithmetic and
// the walk to the top of a text.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

// A place in a handle counted from its first byte, as (page, offset) and back.
std::uint32_t EmsPlaceInHandle(std::uint16_t page, std::uint16_t offset);
void EmsPageAndOffset(std::uint32_t place, std::uint16_t& page, std::uint16_t& offset);
// The bytes of the handle at index in EmsHandleTable.
std::uint32_t EmsHandleBytes(std::int16_t index);
void EmsHandlePages();
void EmsReadChunk(std::uint32_t length, std::int16_t index, std::uint16_t offset, std::uint16_t page,
                  FarPtr destination);
void EmsChunkLength(std::int16_t index, std::uint16_t& length, std::uint16_t page, std::uint16_t offset);
void EmsAdvance(std::uint16_t amount, std::uint16_t& page, std::uint16_t& offset);
void EmsStepBack(std::uint16_t& amount, std::uint16_t& page, std::uint16_t& offset);
// The chunk of EmsChunkLen bytes from (page, offset) into the scan buffer
// as the search reads it: on a buffer cleared first when it is short, its
// zero bytes marked.
void EmsReadSearchChunk(std::uint16_t page, std::uint16_t offset);
void EmsSeekTop(FarPtr& hitPointer);
