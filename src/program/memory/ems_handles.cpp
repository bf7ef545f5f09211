// EMS handles: the list of active handles at start-up, chunk reads through
// the driver's move function, (page, offset) arithmetic, the length of a
// handle's last chunk and the walk back to the top of a text.
#include "program/memory/ems_handles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "program/memory/driver_calls.h"
#include "program/scoring/text_scoring.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint32_t kPageSize = 0x4000;

std::uint32_t LinearInHandle(std::uint16_t page, std::uint16_t offset) {
  return static_cast<std::uint32_t>(page) * kPageSize + offset;
}

std::uint32_t HandleSize(std::int16_t index) {
  return static_cast<std::uint32_t>(EmsHandleTable[index].Pages) * kPageSize;
}

// Reads into SeekTail the (up to) ten bytes of handle index from byte from
// on; bytes past the handle's last byte stay zero.
void ReadSeekTail(std::int16_t index, std::uint32_t from) {
  std::fill(std::begin(SeekTail), std::end(SeekTail), std::uint8_t{0});
  std::uint32_t size = HandleSize(index);
  if (from >= size) return;
  std::uint32_t count = size - from;
  if (count > 10) count = 10;
  EmsReadChunk(count, index, static_cast<std::uint16_t>(from % kPageSize), static_cast<std::uint16_t>(from / kPageSize),
               DataAddress(SeekTail));
}

}  // namespace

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
  std::uint32_t pages = EmsHandleTable[index].Pages;
  std::uint32_t start = LinearInHandle(page, offset);
  std::uint32_t end = pages * kPageSize;
  if (pages == 0 || start >= end) {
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

void EmsSeekTop(FarPtr& hitPointer) {
  int i = BufferIndex(hitPointer);
  std::uint16_t refillLength = ScanChunkSize;

  // Re-read the hit's chunk raw; the window scores the bytes as memory holds them.
  EmsReadChunk(EmsChunkLen, EmsIndex, EmsChunkOffset, EmsChunkPage, ScanBufferPtr);
  int valid = EmsChunkLen;
  ReadSeekTail(EmsIndex, LinearInHandle(EmsChunkPage, EmsChunkOffset) + EmsChunkLen);

  while (SeekWindowScore(i, valid) > TextWindowLimit) {
    if (EmsHitPage == 0 && EmsHitOffset == 0) break;
    if (i == 0) {
      // Refill with the bytes just before. Near the handle's start the
      // refill is a whole chunk from (0, 0), so that every byte of the buffer
      // is the handle's own byte at its place for the save that follows.
      std::uint16_t startPage = EmsHitPage;
      std::uint16_t startOffset = EmsHitOffset;
      std::uint16_t covered = refillLength;
      EmsStepBack(covered, startPage, startOffset);
      if (covered < refillLength) {
        refillLength = ScanChunkSize;
        EmsChunkLength(EmsIndex, refillLength, 0, 0);
        if (refillLength < ScanChunkSize) std::memset(ScanBuffer, 0, ScanChunkSize);
        i = covered;
      } else {
        i = refillLength;
      }
      EmsReadChunk(refillLength, EmsIndex, startOffset, startPage, ScanBufferPtr);
      valid = refillLength;
      ReadSeekTail(EmsIndex, LinearInHandle(startPage, startOffset) + refillLength);
    }
    --i;
    std::uint16_t step = 1;
    EmsStepBack(step, EmsHitPage, EmsHitOffset);
  }
  if (SeekWindowScore(i, valid) <= TextWindowLimit) {
    ++i;
    EmsAdvance(1, EmsHitPage, EmsHitOffset);
  }
  hitPointer = BufferPosition(i);
}
