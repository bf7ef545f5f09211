// One pass of the search over the EMS handles, handle by handle, each chunk
// by chunk from page 0, offset 0.
#include "program/driver/ems_pass.h"

#include <cstdint>

#include "program/driver/phrase_search.h"
#include "program/driver/search_loop.h"
#include "program/driver/startup.h"
#include "program/memory/ems_handles.h"
#include "program/memory/xms_blocks.h"
#include "program/scoring/text_scoring.h"
#include "program/screen/gauges.h"
#include "program/screen/search_screen.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace {

// " 00 ═══════════ EMS Page Number, Handle hh ═══════════ ppp h": 60 characters.
void ShowHandleGaugeBox(const EmsHandleEntry& e) {
  TextBuilder title;
  title.Add(" 00 \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD EMS Page Number, Handle ")
      .Add(HexFixed(e.Handle, 2).View());
  title.Add(" \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD ").Add(HexFixed(e.Pages, 3).View()).Add(" h");
  ShowGaugeBox(title.View());
}

}  // namespace

void ScanEmsHandles() {
  SearchOver = 0;
  ShowPrompt();
  if (EmsHandleCount == 0) {
    HitInBuffer = NullPtr;
    RegionDone = 1;
    return;
  }
  int l = PhraseLength();

  for (;;) {
    if (IsNull(HitInBuffer)) {
      if (EmsIndex >= static_cast<int>(EmsHandleCount) - 1) {
        RegionDone = 1;
        return;
      }
      ++EmsIndex;
      EmsPage = 0;
      EmsOffset = 0;
      EmsChunkLen = ScanChunkSize;
      ShowHandleGaugeBox(EmsHandleTable[EmsIndex]);
    }

    for (;;) {
      EmsHitPage = EmsPage;
      EmsHitOffset = EmsOffset;
      EmsChunkLength(EmsIndex, EmsChunkLen, EmsPage, EmsOffset);
      EmsReadSearchChunk(EmsPage, EmsOffset);
      // Only where the whole phrase lies in the bytes read, never in the fill.
      FindPhraseWithin(0, EmsChunkLen);
      EmsGauge(static_cast<std::uint8_t>(EmsIndex), EmsPage);
      int amount = EmsChunkLen - l + 1;
      if (amount > 0) EmsAdvance(static_cast<std::uint16_t>(amount), EmsPage, EmsOffset);
      if (EmsChunkLen < ScanChunkSize) break;
      if (!IsNull(HitInBuffer) && RunToMarker(HitInBuffer) > l) break;
    }

    RegionDone = EmsChunkLen < ScanChunkSize && EmsIndex == static_cast<int>(EmsHandleCount) - 1;
    if (!IsNull(HitInBuffer)) {
      EmsChunkPage = EmsHitPage;
      EmsChunkOffset = EmsHitOffset;
      EmsAdvance(static_cast<std::uint16_t>(BufferIndex(HitInBuffer)), EmsHitPage, EmsHitOffset);
      return;
    }
    if (RegionDone) return;
  }
}
