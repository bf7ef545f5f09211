// EMS handles: the list of active handles at start-up, chunk reads through
// the driver's move function, (page, offset) arithmetic, the length of a
// handle's last chunk and the walk back to the top of a text.
#include "program/memory/ems_handles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "program/memory/driver_calls.h"
#include "program/memory/xms_blocks.h"
#include "program/scoring/text_scoring.h"
#include "program/scoring/text_stretches.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint32_t kPageSize = 0x4000;

// Reads into SeekTail the (up to) ten bytes of handle index from byte from
// on; bytes past the handle's last byte stay zero.
void ReadSeekTail(std::int16_t index, std::uint32_t from) {
  std::fill(std::begin(SeekTail), std::end(SeekTail), std::uint8_t{0});
  std::uint32_t size = EmsHandleBytes(index);
  if (from >= size) return;
  std::uint32_t count = size - from;
  if (count > 10) count = 10;
  std::uint16_t page = 0;
  std::uint16_t offset = 0;
  EmsPageAndOffset(from, page, offset);
  EmsReadChunk(count, index, offset, page, DataAddress(SeekTail));
}

// The walk's chunk of length bytes from (page, offset) on, with the
// handle's bytes after it in SeekTail.
void ReadWalkChunk(std::uint16_t page, std::uint16_t offset, std::uint16_t length, int& valid) {
  EmsReadChunk(length, EmsIndex, offset, page, ScanBufferPtr);
  valid = length;
  ReadSeekTail(EmsIndex, EmsPlaceInHandle(page, offset) + length);
}

// Near the handle's start the walk's chunk is a whole one from (0, 0), so
// that every byte of the buffer is the handle's own byte at its place for
// the save that follows (on a buffer cleared first when the handle holds
// less).
void ReadFirstWalkChunk(std::uint16_t& length, int& valid) {
  length = ScanChunkSize;
  EmsChunkLength(EmsIndex, length, 0, 0);
  if (length < ScanChunkSize) std::memset(ScanBuffer, 0, ScanChunkSize);
  ReadWalkChunk(0, 0, length, valid);
}

// Before a step of the walk down to (EmsHitPage, EmsHitOffset): where the
// windows from there down lie in a stretch of known text, the walk moves to
// the first position below it at once, holding the chunk its steps would
// have read last (the chunks in between are passed over unread).
void SkipKnownTextBelow(std::uint16_t& refillLength, int& i, int& valid) {
  const std::uint32_t at = EmsPlaceInHandle(EmsHitPage, EmsHitOffset);
  // The handle's first byte is the lowest the walk reaches.
  TextPlace below = 0;
  if (!KnownTextBelow(at, 0, below)) return;
  const auto to = static_cast<std::uint32_t>(below);
  std::uint32_t chunkStart = at - static_cast<std::uint32_t>(i);
  if (to < chunkStart) {
    // The walk reads the bytes just before each time it passes a chunk's
    // first byte, a whole chunk from (0, 0) once fewer lie before it: the
    // last of them is the first that starts at or below to.
    const std::int64_t chunks = (std::int64_t{chunkStart} - to + ScanChunkSize - 1) / ScanChunkSize;
    const std::int64_t start = std::int64_t{chunkStart} - chunks * ScanChunkSize;
    if (start < 0) {
      ReadFirstWalkChunk(refillLength, valid);
      chunkStart = 0;
    } else {
      chunkStart = static_cast<std::uint32_t>(start);
      std::uint16_t page = 0;
      std::uint16_t offset = 0;
      EmsPageAndOffset(chunkStart, page, offset);
      ReadWalkChunk(page, offset, refillLength, valid);
    }
  }
  EmsPageAndOffset(to, EmsHitPage, EmsHitOffset);
  i = static_cast<int>(to - chunkStart);
}

}  // namespace

std::uint32_t EmsPlaceInHandle(std::uint16_t page, std::uint16_t offset) {
  return static_cast<std::uint32_t>(page) * kPageSize + offset;
}

void EmsPageAndOffset(std::uint32_t place, std::uint16_t& page, std::uint16_t& offset) {
  page = static_cast<std::uint16_t>(place / kPageSize);
  offset = static_cast<std::uint16_t>(place % kPageSize);
}

std::uint32_t EmsHandleBytes(std::int16_t index) {
  return static_cast<std::uint32_t>(EmsHandleTable[index].Pages) * kPageSize;
}

void EmsHandlePages() {
  if (!EmsPresent) return;
  std::uint16_t count = 0;
  EmsGetAllHandlePages(DataAddress(EmsHandleTable), count);
  // An EMS 4.0 driver lists at most 255 handles, all of which the table holds.
  EmsHandleCount = count > EmsTableRoom ? static_cast<std::uint16_t>(EmsTableRoom) : count;
}

void EmsReadChunk(std::uint32_t length, std::int16_t index, std::uint16_t offset, std::uint16_t page,
                  FarPtr destination) {
  EmsMoveRecord.RegionLength = length;
  EmsMoveRecord.SourceType = 1;
  EmsMoveRecord.SourceHandle = EmsHandleTable[index].Handle;
  EmsMoveRecord.SourceOffset = offset;
  EmsMoveRecord.SourcePage = page;
  EmsMoveRecord.DestType = 0;
  EmsMoveRecord.DestHandle = 0;
  EmsMoveRecord.DestOffset = destination.Offset;
  EmsMoveRecord.DestSegment = destination.Segment;
  EmsMoveMemoryRegion(DataAddress(&EmsMoveRecord));
}

void EmsChunkLength(std::int16_t index, std::uint16_t& length, std::uint16_t page, std::uint16_t offset) {
  std::uint32_t start = EmsPlaceInHandle(page, offset);
  std::uint32_t end = EmsHandleBytes(index);
  if (end == 0 || start >= end) {
    length = 0;
  } else if (start + length > end) {
    length = static_cast<std::uint16_t>(end - start);
  }
}

void EmsAdvance(std::uint16_t amount, std::uint16_t& page, std::uint16_t& offset) {
  std::uint32_t t = static_cast<std::uint32_t>(offset) + amount;
  page = static_cast<std::uint16_t>(page + t / kPageSize);
  offset = static_cast<std::uint16_t>(t % kPageSize);
}

void EmsStepBack(std::uint16_t& amount, std::uint16_t& page, std::uint16_t& offset) {
  if (offset >= amount) {
    offset = static_cast<std::uint16_t>(offset - amount);
  } else if (page > 0) {
    offset = static_cast<std::uint16_t>(offset + kPageSize - amount);
    page = static_cast<std::uint16_t>(page - 1);
  } else {
    amount = offset;
    offset = 0;
  }
}

void EmsReadSearchChunk(std::uint16_t page, std::uint16_t offset) {
  if (EmsChunkLen < ScanChunkSize) std::memset(ScanBuffer, 0, ScanChunkSize);
  EmsReadChunk(EmsChunkLen, EmsIndex, offset, page, ScanBufferPtr);
  ReplaceNulBytes(ScanBufferPtr);
}

void EmsSeekTop(FarPtr& hitPointer) {
  int i = BufferIndex(hitPointer);
  std::uint16_t refillLength = ScanChunkSize;

  // Re-read the hit's chunk raw; the window scores the bytes as memory holds them.
  EmsReadChunk(EmsChunkLen, EmsIndex, EmsChunkOffset, EmsChunkPage, ScanBufferPtr);
  int valid = EmsChunkLen;
  ReadSeekTail(EmsIndex, EmsPlaceInHandle(EmsChunkPage, EmsChunkOffset) + EmsChunkLen);

  while (SeekWindowScore(i, valid) > TextWindowLimit) {
    if (EmsHitPage == 0 && EmsHitOffset == 0) break;
    if (i == 0) {
      // Refill with the bytes just before.
      std::uint16_t startPage = EmsHitPage;
      std::uint16_t startOffset = EmsHitOffset;
      std::uint16_t covered = refillLength;
      EmsStepBack(covered, startPage, startOffset);
      if (covered < refillLength) {
        ReadFirstWalkChunk(refillLength, valid);
        i = covered;
      } else {
        ReadWalkChunk(startPage, startOffset, refillLength, valid);
        i = refillLength;
      }
    }
    --i;
    std::uint16_t step = 1;
    EmsStepBack(step, EmsHitPage, EmsHitOffset);
    if (SkipKnownText) SkipKnownTextBelow(refillLength, i, valid);
  }
  if (SeekWindowScore(i, valid) <= TextWindowLimit) {
    ++i;
    EmsAdvance(1, EmsHitPage, EmsHitOffset);
  }
  hitPointer = BufferPosition(i);
}
