// The search over the three regions in order, and the pass over
// conventional memory.
#include "program/driver/search_loop.h"

#include "program/driver/ems_pass.h"
#include "program/driver/hit_dialogue.h"
#include "program/driver/phrase_search.h"
#include "program/driver/xms_pass.h"
#include "program/memory/conventional_memory.h"
#include "program/scoring/byte_search.h"
#include "program/screen/gauges.h"
#include "program/screen/search_screen.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace {

bool RegionSearched() {
  switch (CurrentRegion) {
    case RegionLow: return true;
    case RegionXms: return XmsPresent != 0;
    default: return EmsPresent != 0;
  }
}

void ShowLowGaugeBox() {
  TextBuilder title;
  title.Add(" ")
      .Add(HexAddress(LowCursor).View())
      .Add(
          " h \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD Address, Low Memory "
          "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD ");
  title.Add(HexAddress(LowTop).View()).Add(" h ");
  ShowGaugeBox(title.View());
}

// Bytes from p up to the first zero byte of memory, counted up to limit.
std::uint32_t RunInMemory(FarPtr p, std::uint32_t limit) {
  std::uint32_t count = 0;
  while (count < limit && ReadRealByte(p) != 0) {
    ++count;
    StepForward(p);
  }
  return count;
}

// The chunk at LowCursor moved into the buffer, its zero bytes marked, and
// LowCursor 16,380 bytes on. Four bytes at a time, the cursor moving on
// after each four, where the chunk meets the program's own data: the move
// then reads back the buffer it is filling and the cursor as it moves. In
// one copy anywhere else, where the order makes no difference.
void MoveLowChunk() {
  if (ReadRealRun(LowCursor, ScanBuffer, ScanChunkSize)) {
    LowCursor.Offset = static_cast<std::uint16_t>(LowCursor.Offset + ScanChunkSize);
    MarkZeroBytes(ScanBuffer, ScanChunkSize);
    return;
  }
  for (std::uint16_t at = 0; at < ScanChunkSize; at = static_cast<std::uint16_t>(at + 4)) {
    std::uint8_t four[4];
    for (std::uint16_t i = 0; i < 4; ++i)
      four[i] = ReadRealByte(MakeFar(LowCursor.Segment, static_cast<std::uint16_t>(LowCursor.Offset + i)));
    for (std::uint16_t i = 0; i < 4; ++i) ScanBuffer[at + i] = four[i] == 0 ? 1 : four[i];
    LowCursor.Offset = static_cast<std::uint16_t>(LowCursor.Offset + 4);
  }
}

}  // namespace

// --- The pass over conventional memory --------------------------------------------

void ScanLowMemory() {
  for (;;) {
    ChunkOrigin = LowCursor;
    // No chunk is read where the offset would wrap: not when its 16,380
    // bytes run past offset 0xFFFF, nor when they end on it, since the
    // cursor's offset then comes round to 0, below the chunk. The region
    // ends there, and a hit still pending is dropped.
    if (static_cast<std::uint32_t>(LowCursor.Offset) + ScanChunkSize > 0xFFFFu) {
      HitInBuffer = NullPtr;
      RegionDone = 1;
      return;
    }
    MoveLowChunk();
    // The frame move would lift the segment past 0xFFFF: this chunk is the last.
    bool frameWraps = static_cast<std::uint32_t>(LowCursor.Offset) + ScanChunkSize >= 0xFFFF &&
                      static_cast<std::uint32_t>(LowCursor.Segment) + 0x3FF > 0xFFFF;
    if (!frameWraps) AdvanceLowChunk(LowCursor);
    LowGauge(LowCursor);
    FindPhrase();
    if (!IsNull(HitInBuffer)) {
      HitAddress =
          MakeFar(ChunkOrigin.Segment, static_cast<std::uint16_t>(ChunkOrigin.Offset + BufferIndex(HitInBuffer)));
    }
    RegionDone = frameWraps || LinearOf(LowCursor) >= LinearOf(LowTop);
    std::uint8_t l = PhraseLength();
    if (!IsNull(HitInBuffer) && RunInMemory(HitAddress, l + 1u) > l && !IsOwnData(HitAddress)) return;
    if (RegionDone) return;
  }
}

// --- The loop over the regions -------------------------------------------------------

void SearchLoop() {
  CurrentRegion = RegionLow;
  for (;;) {
    XmsIndex = 0;
    EmsIndex = -1;
    HitInBuffer = NullPtr;
    if (CurrentRegion == RegionLow) ShowLowGaugeBox();
    for (;;) {
      bool searched = RegionSearched();
      if (CurrentRegion == RegionLow) {
        ScanLowMemory();
      } else if (CurrentRegion == RegionXms) {
        if (searched) ScanXmsBlocks();
      } else if (searched) {
        ScanEmsHandles();
      }
      ConfirmHit();
      if (!(searched && !SearchOver && (!IsNull(HitInBuffer) || !RegionDone))) break;
    }
    if (CurrentRegion == RegionEms) return;
    CurrentRegion = static_cast<std::uint8_t>(CurrentRegion + 1);
  }
}
