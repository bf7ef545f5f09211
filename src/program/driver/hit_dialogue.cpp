// The dialogue about one hit: the plausibility test, the question with the
// hit's address and its context, and then either the save of the text or
// the resume of the search behind the hit.
#include "program/driver/hit_dialogue.h"

#include <algorithm>

#include "platform/console.h"
#include "program/memory/conventional_memory.h"
#include "program/memory/ems_handles.h"
#include "program/memory/xms_blocks.h"
#include "program/recovery/recovery_file.h"
#include "program/scoring/text_scoring.h"
#include "program/screen/gauges.h"
#include "program/screen/screen_primitives.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint8_t kBell = 0x07;

HitReport ListingReport = nullptr;  // the host's choice, no state of the program

void BuildTitle(TextBuilder& title) {
  switch (CurrentRegion) {
    case RegionLow:
      title.Add(" Found at: ").Add(HexAddress(HitAddress).View()).Add(" = ");
      title.Add(HexAddress(MakeFar(0, HitAddress.Segment)).View()).Add(":");
      title.Add(HexAddress(MakeFar(0, HitAddress.Offset)).View()).Add(" h ");
      break;
    case RegionXms: title.Add(" Found at: ").Add(HexFixed(XmsHitLinear, 7).View()).Add(" h "); break;
    default:
      title.Add(" At Page: ").Add(HexFixed(EmsHitPage, 3).View()).Add(", Offset: ");
      title.Add(HexFixed(EmsHitOffset, 4).View()).Add(" h ");
      break;
  }
}

// The refused hit's place L + 5 bytes on, framed so that a whole chunk fits
// in its segment and it stays past the hit: the offset is raised and any
// carry goes into the segment; where the offset then is 0xC003 or more, the
// position takes its normal form (segment = linear / 16, at most 0xFFFF,
// the rest in the offset).
FarPtr ResumeBehindLowHit(std::uint8_t l) {
  std::uint32_t raised = static_cast<std::uint32_t>(HitAddress.Offset) + l + 5u;
  std::uint32_t segment = HitAddress.Segment + 0x1000u * (raised >> 16);
  auto offset = static_cast<std::uint16_t>(raised & 0xFFFF);
  if (segment <= 0xFFFF && offset < 0xC003) return MakeFar(static_cast<std::uint16_t>(segment), offset);
  std::uint32_t linear = LinearOf(HitAddress) + l + 5u;
  std::uint32_t normalSegment = linear / 16 > 0xFFFF ? 0xFFFF : linear / 16;
  std::uint32_t rest = linear - normalSegment * 16;
  if (rest > 0xFFFF) rest = 0xFFFF;  // beyond every real-mode address: no chunk fits there
  return MakeFar(static_cast<std::uint16_t>(normalSegment), static_cast<std::uint16_t>(rest));
}

// Walks back to the top of the text. False when the top lies past the
// region's last byte: that leaves nothing to save.
bool SeekTopOfText() {
  switch (CurrentRegion) {
    case RegionLow: SeekTopLow(HitAddress); return LinearOf(HitAddress) < LinearOf(LowTop);
    case RegionXms: XmsSeekTop(HitInBuffer); return XmsHitLinear <= XmsBlockTable[XmsIndex].LastAddress;
    default: EmsSeekTop(HitInBuffer); return EmsHitPage < EmsHandleTable[EmsIndex].Pages;
  }
}

// Walks back to the top of the text and saves it. A top that lies past the
// region's last byte leaves nothing to save: then no part of the save runs
// and TextSaved keeps the value it had before this hit.
void SeekTopAndSave(std::uint8_t textSavedBefore) {
  if (!SeekTopOfText()) {
    TextSaved = textSavedBefore;
    return;
  }
  switch (CurrentRegion) {
    case RegionLow: SaveFromLow(HitAddress); break;
    case RegionXms: SaveFromXms(HitInBuffer); break;
    default: SaveFromEms(HitInBuffer); break;
  }
}

// The search goes on behind the refused hit.
void ResumeBehindHit(std::uint8_t l) {
  switch (CurrentRegion) {
    case RegionLow: LowCursor = ResumeBehindLowHit(l); break;
    case RegionXms:
      XmsCursor = static_cast<LinearAddress>(std::min<std::uint64_t>(std::uint64_t{XmsHitLinear} + l, 0xFFFFFFFFu));
      break;
    default:
      EmsPage = EmsHitPage;
      EmsOffset = EmsHitOffset;
      EmsAdvance(1, EmsPage, EmsOffset);
      break;
  }
}

}  // namespace

void ConfirmHit() {
  if (IsNull(HitInBuffer)) return;
  if (!HitIsPlausible(HitInBuffer)) return;
  if (ListingReport != nullptr) {
    // A listing: the hit is reported, and the search goes on as after "n".
    ListingReport();
    MessageRow = 14;
    Answer = 'N';
    ResumeBehindHit(PhraseLength());
    return;
  }
  ConsoleWriteChar(kBell);
  MessageRow = 14;
  TextBuilder title;
  BuildTitle(title);
  ShowBox(14, 0x12, "     Is this your text? y/n     ", title.View());
  CursorHide();
  ShowPhraseInContext(HitInBuffer);
  std::uint8_t key = ConsoleReadKey();
  Answer = (key >= 'a' && key <= 'z') ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
  std::uint8_t l = PhraseLength();
  if (Answer == 'Y') {
    std::uint8_t textSavedBefore = TextSaved;
    SearchOver = 1;
    TextSaved = 1;
    WriteAt(25, 15, 0x0F, "     Seeking top of text...    ");
    ConsoleDelay(1000);
    WriteAt(25, 15, 0x87, " End saving by hitting any key ");
    SeekTopAndSave(textSavedBefore);
    return;
  }
  ResumeBehindHit(l);
}

void BuildHitTitle(TextBuilder& title) { BuildTitle(title); }

void SetHitReport(HitReport report) { ListingReport = report; }

SaveExtent MeasureSaveAtHit() {
  // The walk and the byte loop move the hit's place and refill the scan
  // buffer; the whole data segment is put back after them. They run on the
  // state a y leaves (a text may run through the program's own data).
  static DataSegmentLayout before;
  before = DS;
  MessageRow = 14;
  Answer = 'Y';
  SearchOver = 1;
  TextSaved = 1;
  SaveExtent extent;
  if (SeekTopOfText()) {
    extent.Saves = true;
    switch (CurrentRegion) {
      case RegionLow:
        extent.TopLow = HitAddress;
        extent.TextBytes = MeasureFromLow(HitAddress);
        break;
      case RegionXms:
        extent.TopXms = XmsHitLinear;
        extent.TextBytes = MeasureFromXms(HitInBuffer);
        break;
      default:
        extent.TopPage = EmsHitPage;
        extent.TopOffset = EmsHitOffset;
        extent.TextBytes = MeasureFromEms(HitInBuffer);
        break;
    }
  }
  DS = before;
  return extent;
}
