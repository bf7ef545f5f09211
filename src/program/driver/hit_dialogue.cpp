// The dialogue about one hit: the plausibility test, the question with the
// hit's address and its context, and then either the save of the text or
// the resume of the search behind the hit. For a listing, in place of the
// question, the hit's record with the measure of what a y would save.
#include "program/driver/hit_dialogue.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/process.h"
#include "program/memory/conventional_memory.h"
#include "program/memory/ems_handles.h"
#include "program/memory/xms_blocks.h"
#include "program/recovery/recovery_file.h"
#include "program/scoring/text_scoring.h"
#include "program/scoring/text_stretches.h"
#include "program/screen/gauges.h"
#include "program/screen/screen_primitives.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint8_t kBell = 0x07;

HitReport ListingReport = nullptr;  // the host's choice, no state of the program
HitRecord ReportedHit;              // the hit as the report gets it

static_assert(HitContextBytes == ContextViewBytes, "a record holds the bytes the context view shows");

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

// --- Known text for the listing's measures ------------------------------------

// The hit's place (after the walk, the top's) in its region.
TextPlace PlaceInRegion() {
  switch (CurrentRegion) {
    case RegionLow: return LinearOf(HitAddress);
    case RegionXms: return XmsHitLinear;
    default: return EmsPlaceInHandle(EmsHitPage, EmsHitOffset);
  }
}

// Whether what the walks and measures learn holds for the region in hand,
// which the stretches then belong to. An XMS block of an odd length (one
// cut at 4 GB) ends in chunks that hold other bytes than the block at its
// last byte: there every byte is measured.
bool KnownTextHolds() {
  switch (CurrentRegion) {
    case RegionLow: UseTextStretchesOf(RegionLow, 0, LinearOf(LowTop)); return true;
    case RegionXms: {
      const XmsBlockEntry& e = XmsBlockTable[XmsIndex];
      if ((e.LastAddress - e.FirstAddress) % 2 == 0 || e.LastAddress == 0xFFFFFFFFu) return false;
      UseTextStretchesOf(RegionXms, XmsIndex, (std::uint64_t{e.FirstAddress} << 32) | e.LastAddress);
      return true;
    }
    default: {
      const EmsHandleEntry& e = EmsHandleTable[EmsIndex];
      UseTextStretchesOf(RegionEms, static_cast<std::uint32_t>(EmsIndex), (std::uint32_t{e.Handle} << 16) | e.Pages);
      return true;
    }
  }
}

// The walk from the hit down to the top found the window of every position
// from the top up to the hit above the limit: the windows ending from nine
// bytes past the top up to nine past the hit are known text. In
// conventional memory not those of positions whose window wraps inside the
// hit's segment; in XMS and EMS not those past the region's last byte (the
// walk counts zero bytes there).
void LearnFromWalk(TextPlace hit, std::uint16_t hitSegment) {
  const TextPlace top = PlaceInRegion();
  if (CurrentRegion == RegionLow) {
    const TextPlace unwrapped = std::uint64_t{hitSegment} * 16 + 0xFFF6;
    LearnLowText(top + 9, (hit < unwrapped ? hit : unwrapped) + 9);
    return;
  }
  const TextPlace last = CurrentRegion == RegionXms ? TextPlace{XmsBlockTable[XmsIndex].LastAddress}
                                                    : TextPlace{EmsHandleBytes(EmsIndex)} - 1;
  LearnTextStretch(top + 9, hit + 9 < last ? hit + 9 : last);
}

// --- The state a measure changes --------------------------------------------------

// What the walk back and the byte loop change, kept to be put back after
// them. The scan buffer is not kept: in XMS and EMS, where they read into
// it, the hit's chunk is read again as the pass read it.
struct MeasuredState {
  std::uint8_t MessageRow;
  std::uint8_t Answer;
  std::uint8_t SearchOver;
  std::uint8_t TextSaved;
  std::uint8_t StopSaving;
  FarPtr HitAddress;
  FarPtr HitInBuffer;
  LinearAddress XmsChunkStart;
  LinearAddress XmsHitLinear;
  std::uint16_t EmsHitPage;
  std::uint16_t EmsHitOffset;
  std::uint8_t SeekTail[sizeof DS.SeekTail];
  std::uint8_t SaveTail[sizeof DS.SaveTail];
};

MeasuredState Kept;

template <class T>
void CopyVariable(T& to, const T& from) {
  to = from;
}

template <class T, std::size_t N>
void CopyVariable(T (&to)[N], const T (&from)[N]) {
  for (std::size_t i = 0; i < N; ++i) to[i] = from[i];
}

// Copies each changed variable and its kept copy, one way or the other:
// copy(kept, live).
template <class Copy>
void EachMeasuredVariable(Copy copy) {
  copy(Kept.MessageRow, MessageRow);
  copy(Kept.Answer, Answer);
  copy(Kept.SearchOver, SearchOver);
  copy(Kept.TextSaved, TextSaved);
  copy(Kept.StopSaving, StopSaving);
  copy(Kept.HitAddress, HitAddress);
  copy(Kept.HitInBuffer, HitInBuffer);
  copy(Kept.XmsChunkStart, XmsChunkStart);
  copy(Kept.XmsHitLinear, XmsHitLinear);
  copy(Kept.EmsHitPage, EmsHitPage);
  copy(Kept.EmsHitOffset, EmsHitOffset);
  copy(Kept.SeekTail, SeekTail);
  copy(Kept.SaveTail, SaveTail);
}

void KeepMeasuredState() {
  EachMeasuredVariable([](auto& kept, const auto& live) { CopyVariable(kept, live); });
}

void PutBackMeasuredState() {
  EachMeasuredVariable([](const auto& kept, auto& live) { CopyVariable(live, kept); });
  // The hit's chunk again, which also leaves the driver's move record as
  // the pass's read left it.
  switch (CurrentRegion) {
    case RegionLow: break;  // the walk and the loop read memory in place
    case RegionXms: XmsReadSearchChunk(XmsChunkStart); break;
    default: EmsReadSearchChunk(EmsChunkPage, EmsChunkOffset); break;
  }
}

// The record of the hit in question, with what a y there would save.
void DescribeHit(HitRecord& hit) {
  hit = HitRecord{};
  TextBuilder title;
  BuildTitle(title);
  for (std::uint8_t i = 0; i < title.Length && i < HitTitleRoom; ++i) hit.Title[hit.TitleLength++] = title.Bytes[i];
  hit.ScoreBefore = BufferWindowScore(HitInBuffer, PlausibleWindow, true);
  hit.ScoreAfter = BufferWindowScore(BufferPosition(BufferIndex(HitInBuffer) + PhraseLength()), PlausibleWindow, false);
  FarPtr p = HitInBuffer;
  for (std::uint8_t& b : hit.Context) {
    b = BufferByte(p);
    StepForward(p);
  }
  switch (CurrentRegion) {
    case RegionLow:
      hit.Region = HitInLow;
      hit.At = HitPlace{LinearOf(HitAddress), HitAddress.Segment, HitAddress.Offset, 0};
      break;
    case RegionXms:
      hit.Region = HitInXms;
      hit.Handle = XmsBlockTable[XmsIndex].Handle;
      hit.At.Linear = XmsHitLinear;
      break;
    default:
      hit.Region = HitInEms;
      hit.Handle = EmsHandleTable[EmsIndex].Handle;
      hit.At.Page = EmsHitPage;
      hit.At.Offset = EmsHitOffset;
      break;
  }
  const SaveExtent extent = MeasureSaveAtHit();
  hit.Saves = extent.Saves;
  if (!extent.Saves) return;
  switch (CurrentRegion) {
    case RegionLow: hit.Top = HitPlace{LinearOf(extent.TopLow), extent.TopLow.Segment, extent.TopLow.Offset, 0}; break;
    case RegionXms: hit.Top.Linear = extent.TopXms; break;
    default:
      hit.Top.Page = extent.TopPage;
      hit.Top.Offset = extent.TopOffset;
      break;
  }
  hit.TextLength = extent.TextBytes;
  hit.RecordLength = extent.HeaderBytes + extent.TextBytes;
}

}  // namespace

void ConfirmHit() {
  if (IsNull(HitInBuffer)) return;
  // A hit in the chunk that ends conventional memory comes here untested;
  // one in the program's own memory beside its data (a capture program's
  // image at the top, say) is passed over as an implausible one is.
  if (CurrentRegion == RegionLow && IsOwnMemoryBesideData(HitAddress)) return;
  if (!HitIsPlausible(HitInBuffer)) return;
  if (ListingReport != nullptr) {
    // A listing: the hit is reported, and the search goes on as after "n"
    // (or the program ends where the report says so).
    DescribeHit(ReportedHit);
    if (!ListingReport(ReportedHit)) Halt(0);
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

void SetHitReport(HitReport report) { ListingReport = report; }

SaveExtent MeasureSaveAtHit() {
  // The walk and the byte loop move the hit's place and refill the scan
  // buffer; what they change is put back after them. They run on the state
  // a y leaves (a text may run through the program's own data).
  KeepMeasuredState();
  MessageRow = 14;
  Answer = 'Y';
  SearchOver = 1;
  TextSaved = 1;
  SkipKnownText = !MeasureEveryByte && KnownTextHolds();
  const TextPlace hit = PlaceInRegion();
  const std::uint16_t hitSegment = HitAddress.Segment;
  const bool saves = SeekTopOfText();
  if (SkipKnownText) LearnFromWalk(hit, hitSegment);
  SaveExtent extent;
  if (saves) {
    extent.Saves = true;
    switch (CurrentRegion) {
      case RegionLow:
        extent.TopLow = HitAddress;
        extent.HeaderBytes = SaveHeaderLength(HitAddress);
        extent.TextBytes = MeasureFromLow(HitAddress);
        break;
      case RegionXms:
        extent.TopXms = XmsHitLinear;
        extent.HeaderBytes = SaveHeaderLength(HitAddress);
        extent.TextBytes = MeasureFromXms(HitInBuffer);
        break;
      default:
        extent.TopPage = EmsHitPage;
        extent.TopOffset = EmsHitOffset;
        extent.HeaderBytes = SaveHeaderLength(HitAddress);
        extent.TextBytes = MeasureFromEms(HitInBuffer);
        break;
    }
  }
  SkipKnownText = false;
  PutBackMeasuredState();
  return extent;
}
