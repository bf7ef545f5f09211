// One pass of the search over the XMS blocks, block by block up to the one
// reserved at start-up, each chunk by chunk from its first byte.
#include "program/driver/xms_pass.h"

#include <algorithm>
#include <cstdint>

#include "program/driver/phrase_search.h"
#include "program/memory/xms_blocks.h"
#include "program/scoring/text_scoring.h"
#include "program/screen/gauges.h"
#include "program/screen/search_screen.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace {

// " aaaaaaa h ══════ XMS Address, Handle hhhh ══════ lllllll h ": 60 characters.
void ShowBlockGaugeBox(const XmsBlockEntry& e) {
  TextBuilder title;
  title.Add(" ").Add(HexFixed(e.FirstAddress, 7).View()).Add(" h \xCD\xCD\xCD\xCD\xCD\xCD XMS Address, Handle ");
  title.Add(HexFixed(e.Handle, 4).View())
      .Add(" \xCD\xCD\xCD\xCD\xCD\xCD ")
      .Add(HexFixed(e.LastAddress, 7).View())
      .Add(" h ");
  ShowGaugeBox(title.View());
}

// Where a pass takes up the search. Without a pending hit it goes on to
// the next block, from its first byte (false: no block is left). A pass
// that resumes after a refused hit reads on from just behind the phrase; a
// one-byte phrase puts the lowered read position back on the refused hit
// itself, so its first chunk is searched from the byte after the hit and a
// hit is never offered twice. searchFrom is that byte's position, or 0
// where the whole first chunk is searched.
bool TakeUpThePass(std::uint8_t l, std::uint64_t& searchFrom) {
  searchFrom = 0;
  if (IsNull(HitInBuffer)) {
    if (XmsIndex >= XmsBlockCount) return false;
    ++XmsIndex;
    XmsCursor = XmsBlockTable[XmsIndex].FirstAddress;
    ShowBlockGaugeBox(XmsBlockTable[XmsIndex]);
  } else if (XmsCursor == std::min<std::uint64_t>(std::uint64_t{XmsHitLinear} + l, 0xFFFFFFFFu)) {
    searchFrom = std::uint64_t{XmsHitLinear} + 1;
  }
  return true;
}

// Reads the block chunk by chunk from XmsCursor on, each overlapping the
// one before by L - 1 bytes, until a chunk holds a hit that runs on past
// the phrase before a zero byte, or the block's last chunk has been read.
// Returns where the last chunk read starts.
LinearAddress SearchBlockChunks(const XmsBlockEntry& e, std::uint8_t l, std::uint64_t searchFrom) {
  for (;;) {
    // Reads start at an even distance from the block's first byte, so every
    // read of the pass keeps an even length inside the block.
    if ((XmsCursor - e.FirstAddress) % 2) --XmsCursor;
    const LinearAddress chunkStart = XmsCursor;
    XmsChunkLen = XmsChunkLength(XmsCursor, XmsIndex);
    XmsReadSearchChunk(chunkStart);
    std::uint16_t first = 0;
    if (searchFrom > XmsCursor) first = static_cast<std::uint16_t>(searchFrom - XmsCursor);
    searchFrom = 0;
    // Only where the whole phrase lies in the bytes read, never in the fill.
    FindPhraseWithin(first, XmsChunkLen);
    XmsGauge(XmsIndex, XmsCursor);
    std::int64_t next = static_cast<std::int64_t>(XmsCursor) + XmsChunkLen - l + 1;
    if (next > static_cast<std::int64_t>(XmsCursor) && next <= 0xFFFFFFFF) XmsCursor = static_cast<LinearAddress>(next);
    if (XmsChunkLen < ScanChunkSize) return chunkStart;
    if (!IsNull(HitInBuffer) && RunToMarker(HitInBuffer) > l) return chunkStart;
  }
}

}  // namespace

void ScanXmsBlocks() {
  SearchOver = 0;
  ShowPrompt();
  if (XmsBlockCount == 0) {
    HitInBuffer = NullPtr;
    RegionDone = 1;
    return;
  }
  std::uint8_t l = PhraseLength();

  for (;;) {
    std::uint64_t searchFrom = 0;
    if (!TakeUpThePass(l, searchFrom)) {
      RegionDone = 1;
      return;
    }
    const XmsBlockEntry& e = XmsBlockTable[XmsIndex];
    const LinearAddress chunkStart = SearchBlockChunks(e, l, searchFrom);

    bool lastChunk = XmsChunkLen < ScanChunkSize;
    // Without a reserved block the region ends with the table's last entry.
    RegionDone = lastChunk && ((XmsReserved && e.Handle == XmsReservedHandle) || XmsIndex == XmsBlockCount);
    if (!IsNull(HitInBuffer)) {
      XmsChunkStart = chunkStart;
      XmsHitLinear = XmsChunkStart + static_cast<LinearAddress>(BufferIndex(HitInBuffer));
      return;
    }
    if (RegionDone) return;
  }
}
