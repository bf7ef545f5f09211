// XMS blocks: the handle census at start-up, chunk reads through the
// driver's move function, the length of a block's last chunk, the zero-byte
// markers of a searched chunk and the walk back to the top of a text.
#include "program/memory/xms_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/xms_census.h"
#include "program/memory/driver_calls.h"
#include "program/scoring/byte_search.h"
#include "program/scoring/text_scoring.h"
#include "program/scoring/text_stretches.h"
#include "program/state/data_segment.h"

namespace {

// Reads into SeekTail the (up to) ten bytes of block index that follow
// position from on; bytes past the block's last byte stay zero. Moves take
// even lengths, so an odd count is read one byte early and shifted.
void ReadSeekTail(std::uint8_t index, LinearAddress from) {
  std::fill(std::begin(SeekTail), std::end(SeekTail), std::uint8_t{0});
  const XmsBlockEntry& e = XmsBlockTable[index];
  if (e.SizeKB == 0 || from > e.LastAddress || from < e.FirstAddress) return;
  std::uint64_t left = std::uint64_t{e.LastAddress} - from + 1;
  auto count = static_cast<std::uint32_t>(left > 10 ? 10 : left);
  std::uint32_t early = count % 2;
  if (early && from == e.FirstAddress) {
    // Cannot happen for a block of whole KB; read one byte less rather than
    // start before the block.
    --count;
    early = 0;
  }
  XmsReadChunk(count + early, index, from - early, DataAddress(SeekTail));
  if (early) std::memmove(SeekTail, SeekTail + 1, count);
  SeekTail[count] = 0;
}

// How far the walk's chunks lie apart: each overlaps the one after it by
// L - 1 bytes.
std::int64_t WalkStride(std::int64_t l) { return ScanChunkSize - l + 1; }

// The walk's chunk from start on, with the block's bytes after it in
// SeekTail. A start below the block's first byte reads from that byte
// instead, as much as the block holds (at most a whole chunk), on a buffer
// cleared first when that is less.
void ReadWalkChunk(std::int64_t start, int& valid) {
  const XmsBlockEntry& e = XmsBlockTable[XmsIndex];
  std::uint16_t length = ScanChunkSize;
  if (start < static_cast<std::int64_t>(e.FirstAddress)) {
    start = e.FirstAddress;
    length = XmsChunkLength(e.FirstAddress, XmsIndex);
    if (length < ScanChunkSize) std::memset(ScanBuffer, 0, ScanChunkSize);
  }
  XmsChunkStart = static_cast<LinearAddress>(start);
  XmsReadChunk(length, XmsIndex, XmsChunkStart, ScanBufferPtr);
  valid = length;
  ReadSeekTail(XmsIndex, XmsChunkStart + length);
}

// Before a step of the walk down to XmsHitLinear: where the windows from
// there down lie in a stretch of known text, the walk moves to the first
// position below it at once, holding the chunk its steps would have read
// last (the chunks in between are passed over unread).
void SkipKnownTextBelow(std::int64_t l, int& i, int& valid) {
  // The block's first byte is the lowest the walk reaches.
  TextPlace to = 0;
  if (!KnownTextBelow(XmsHitLinear, XmsBlockTable[XmsIndex].FirstAddress, to)) return;
  if (to < XmsChunkStart) {
    // The walk reads the chunk before each time it passes a chunk's first
    // byte: the last of them is the first that starts at or below to.
    const std::int64_t stride = WalkStride(l);
    const std::int64_t chunks =
        (static_cast<std::int64_t>(XmsChunkStart) - static_cast<std::int64_t>(to) + stride - 1) / stride;
    ReadWalkChunk(static_cast<std::int64_t>(XmsChunkStart) - chunks * stride, valid);
  }
  XmsHitLinear = static_cast<LinearAddress>(to);
  i = static_cast<int>(XmsHitLinear - XmsChunkStart);
}

}  // namespace

void XmsCensus() {
  if (!XmsPresent) return;
  // The handles within 256 of the reserved block's; without a reserved block
  // there is no anchor, and every handle number is probed.
  std::uint32_t first = 1;
  std::uint32_t last = 0xFFFF;
  if (XmsReserved) {
    std::uint32_t r = XmsReservedHandle;
    first = r <= XmsCensusReach ? 1 : r - XmsCensusReach;
    last = r + XmsCensusReach > 0xFFFF ? 0xFFFF : r + XmsCensusReach;
  }
  XmsBlockCount = 0;
  for (std::uint32_t h = first; h <= last; ++h) {
    auto handle = static_cast<std::uint16_t>(h);
    std::uint16_t sizeKB = 0;
    if (XmsHandleInfo(handle, sizeKB) != 1) continue;
    if (XmsBlockCount == XmsTableRoom) break;  // the table is full
    XmsBlockEntry& e = XmsBlockTable[XmsBlockCount + 1];
    e.Handle = handle;
    e.SizeKB = sizeKB;
    LinearAddress linear = 0;
    if (XmsLockBlock(handle, linear) == 1) {
      e.FirstAddress = linear;
      XmsUnlockBlock(handle);
    } else {
      // Moves address a block by handle and offset, so a block whose lock is
      // refused is still read; its positions are then offsets in the block.
      e.FirstAddress = 0;
    }
    if (sizeKB == 0) {
      e.LastAddress = e.FirstAddress;
    } else {
      std::uint64_t end = static_cast<std::uint64_t>(e.FirstAddress) + static_cast<std::uint64_t>(sizeKB) * 1024 - 1;
      e.LastAddress = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<LinearAddress>(end);
    }
    ++XmsBlockCount;
  }
}

void XmsReadChunk(std::uint32_t length, std::uint8_t index, LinearAddress position, FarPtr destination) {
  const XmsBlockEntry& e = XmsBlockTable[index];
  XmsMoveRecord.Length = length;
  XmsMoveRecord.SourceHandle = e.Handle;
  XmsMoveRecord.SourceOffset = position - e.FirstAddress;
  XmsMoveRecord.DestHandle = 0;
  XmsMoveRecord.DestOffset = (static_cast<std::uint32_t>(destination.Segment) << 16) | destination.Offset;
  XmsMoveBlock(DataAddress(&XmsMoveRecord));
}

std::uint16_t XmsChunkLength(LinearAddress position, std::uint8_t index) {
  std::uint64_t last = XmsBlockTable[index].LastAddress;
  std::uint64_t pos = position;
  if (pos + (ScanChunkSize - 1) <= last) return ScanChunkSize;
  std::uint64_t left = pos > last + 1 ? 0 : last - pos + 1;
  if (left % 2) --left;
  return static_cast<std::uint16_t>(left);
}

void ReplaceNulBytes(FarPtr buffer) {
  std::uint8_t* bytes = DataBytesAt(buffer, ScanChunkSize);
  if (!bytes) return;
  MarkZeroBytes(bytes, ScanChunkSize);
}

void XmsReadSearchChunk(LinearAddress start) {
  if (XmsChunkLen < ScanChunkSize) std::memset(ScanBuffer, 0, ScanChunkSize);
  XmsReadChunk(XmsChunkLen, XmsIndex, start, ScanBufferPtr);
  ReplaceNulBytes(ScanBufferPtr);
}

void XmsSeekTop(FarPtr& hitPointer) {
  const XmsBlockEntry& e = XmsBlockTable[XmsIndex];
  // L, from the phrase as PhraseZPtr hands it over.
  const auto l = static_cast<std::int64_t>(SearchPattern().Length);
  int i = BufferIndex(hitPointer);

  // Re-read the hit's chunk raw; the window scores the bytes as memory holds them.
  XmsReadChunk(XmsChunkLen, XmsIndex, XmsChunkStart, ScanBufferPtr);
  int valid = XmsChunkLen;
  ReadSeekTail(XmsIndex, XmsChunkStart + static_cast<LinearAddress>(valid));

  while (SeekWindowScore(i, valid) > TextWindowLimit) {
    if (XmsHitLinear == e.FirstAddress) break;
    if (i == 0) {
      // Refill with the chunk before, which overlaps this one by L - 1 bytes.
      // The walk stays on the byte it had reached and goes on from the one
      // before.
      ReadWalkChunk(static_cast<std::int64_t>(XmsChunkStart) - WalkStride(l), valid);
      i = static_cast<int>(XmsHitLinear - XmsChunkStart);
    }
    --i;
    --XmsHitLinear;
    if (SkipKnownText) SkipKnownTextBelow(l, i, valid);
  }
  if (SeekWindowScore(i, valid) <= TextWindowLimit) {
    ++i;
    ++XmsHitLinear;
  }
  hitPointer = BufferPosition(i);
}
