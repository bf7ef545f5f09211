// The recovery file PIL.K: each save appends a header line that says where
// the text was found and then the text itself, byte for byte as memory
// holds it, echoed on the screen, until the text ends, the region ends or a
// key is pressed.
#include "program/recovery/recovery_file.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "program/memory/conventional_memory.h"
#include "program/memory/ems_handles.h"
#include "program/memory/xms_blocks.h"
#include "program/recovery/record_format.h"
#include "program/scoring/text_scoring.h"
#include "program/scoring/text_stretches.h"
#include "program/screen/gauges.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace {

constexpr const char* kRecoveryFile = "PIL.K";

void Check(std::uint16_t code) {
  if (code != 0) RunError(static_cast<std::uint8_t>(code));
}

// The start of every save: a second's wait, PIL.K opened at its end (created
// only when it does not exist: any other failure would lose the records of
// earlier runs) and locked, the header line written, the screen cleared and
// the cursor put on row 24, where the text is echoed.
void BeginSave(const TextBuilder& header) {
  ConsoleDelay(1000);
  std::uint16_t code = FileOpenAppend(kRecoveryFile, RecoveryHandle);
  if (code == FileNotFound) code = FileCreate(kRecoveryFile, RecoveryHandle);
  Check(code);
  // The file is this save's until it is closed: another save into it
  // waits, so that records never interleave.
  Check(FileLock(RecoveryHandle));
  Check(FileWrite(RecoveryHandle, reinterpret_cast<const std::uint8_t*>(header.Bytes), header.Length));
  ConsoleClearScreen();
  ConsoleGotoXY(1, 24);
  StopSaving = 0;
}

// The header line of a save: where the text was found, from the top of
// the text on (in XMS and EMS the walk leaves the top's place in
// XmsHitLinear or EmsHitPage and EmsHitOffset).
void LowHeader(FarPtr top, TextBuilder& header) {
  header.Add(RecordLineBreak).Add(RecordLead).Add(RecordLowFields).Add(HexAddress(MakeFar(0, top.Segment)).View());
  header.Add(":").Add(HexAddress(MakeFar(0, top.Offset)).View()).Add(RecordTrail).Add(RecordLineBreak);
}

void XmsHeader(TextBuilder& header) {
  header.Add(RecordLineBreak)
      .Add(RecordLead)
      .Add(RecordXmsFields)
      .Add(HexFixed(XmsBlockTable[XmsIndex].Handle, 4).View());
  header.Add(RecordXmsAddress).Add(HexFixed(XmsHitLinear, 7).View()).Add(RecordTrail).Add(RecordLineBreak);
}

void EmsHeader(TextBuilder& header) {
  header.Add(RecordLineBreak)
      .Add(RecordLead)
      .Add(RecordEmsFields)
      .Add(HexFixed(EmsHandleTable[EmsIndex].Handle, 2).View());
  header.Add(RecordEmsPage).Add(HexFixed(EmsHitPage, 3).View());
  header.Add(RecordEmsOffset).Add(HexFixed(EmsHitOffset, 4).View()).Add(RecordTrail).Add(RecordLineBreak);
}

void EndSave() {
  Check(FileClose(RecoveryHandle));
  ConsoleWriteLine();
}

// Writes one byte of the text to PIL.K unchanged and echoes it: line ends
// and printable characters as they are, any other byte as the dot 0xF9.
void SaveByte(std::uint8_t b) {
  Check(FileWrite(RecoveryHandle, &b, 1));
  bool shown = b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F);
  ConsoleWriteChar(shown ? b : 0xF9);
}

// A waiting key ends the save; it is read and discarded.
void PollKey() {
  if (ConsoleKeyPressed()) {
    StopSaving = 1;
    ConsoleReadKey();
  }
}

// What the byte loops do with each byte of the text: a save writes and
// shows it and then looks for a key; a measure only counts it (and, for the
// listing, scores it into the run of known text). The count lives outside
// the data segment: it is no state of the save.
struct ByteSink {
  void (*Put)(std::uint8_t);
  void (*AfterByte)();
};

std::uint64_t MeasuredBytes = 0;
void CountByte(std::uint8_t b) {
  ++MeasuredBytes;
  if (SkipKnownText) PassTextByte(b);
}
void NoKeyPoll() {}

constexpr ByteSink kSaveSink{SaveByte, PollKey};
constexpr ByteSink kMeasureSink{CountByte, NoKeyPoll};

// The end of the text: more than 10 bytes lie between the start mark and
// the position, and the backward window at the position scores 448 or less. In conventional memory the distance is
// linear (32-bit), in the scan buffer a 16-bit distance of indexes.
bool TextEndsInLowMemory(FarPtr position, FarPtr mark) {
  return LinearOf(position) - LinearOf(mark) > 10 && WindowScore(position, 10, true) <= TextWindowLimit;
}

bool TextEndsInBuffer(int position, int mark) {
  return static_cast<std::uint16_t>(position - mark) > 10 &&
         BufferWindowScore(BufferPosition(position), 10, true) <= TextWindowLimit;
}

// Fills the buffer with the XMS block's bytes from position on (the bytes
// left, at most 16,380), zero-filled first when fewer. Moves take even
// lengths, so an odd last byte of the block is fetched with the byte before
// it and put in its place.
void XmsRefill(LinearAddress position) {
  const XmsBlockEntry& block = XmsBlockTable[XmsIndex];
  std::uint16_t n = XmsChunkLength(position, XmsIndex);
  if (n < ScanChunkSize) {
    for (auto& b : ScanBuffer) b = 0;
  }
  XmsReadChunk(n, XmsIndex, position, ScanBufferPtr);
  if (n < ScanChunkSize && position <= block.LastAddress && block.LastAddress - position + 1 == n + 1u &&
      block.LastAddress > block.FirstAddress) {
    XmsReadChunk(2, XmsIndex, block.LastAddress - 1, DataAddress(SaveTail));
    ScanBuffer[n] = SaveTail[1];
  }
}

// --- Passing over known text -----------------------------------------------------
// In the listing's measure, once the end test has passed at a place that a
// stretch of known text holds, no end test can stop the loop up to the
// stretch's last place: the loop goes on from there at once, in the state
// its steps would have reached (for XMS and EMS the buffer holds the chunk
// they would have read last), and the bytes in between are counted.

// The place up to which the stretch of known text at at lets the loop go
// on at once, at most the region's last place, its bytes counted and
// scored; at itself where none does.
TextPlace PassKnownText(TextPlace at, TextPlace regionLast) {
  TextPlace first = 0;
  TextPlace last = 0;
  if (!FindTextStretch(at, first, last)) return at;
  const TextPlace to = last < regionLast ? last : regionLast;
  if (to <= at) return at;
  MeasuredBytes += to - at;
  SkipTextRun(to);
  return to;
}

// Moves the loop's buffer position from the place at on to the place to.
// The buffer is refilled each time the loop passes its last byte: true,
// with the place of the chunk the loop would have read last in start,
// where it must be refilled.
bool MoveInBuffer(int& position, int& mark, TextPlace at, TextPlace to, TextPlace& start) {
  const TextPlace index = static_cast<TextPlace>(position) + (to - at);
  if (index < ScanChunkSize) {
    position = static_cast<int>(index);
    return false;
  }
  start = at - static_cast<TextPlace>(position) + index / ScanChunkSize * ScanChunkSize;
  position = static_cast<int>(index % ScanChunkSize);
  mark = 0;
  return true;
}

void SkipKnownTextLow(FarPtr& position) {
  const LinearAddress at = LinearOf(position);
  // No byte at or above the region's top is saved.
  const TextPlace to = PassKnownText(at, LinearOf(LowTop));
  if (to != at) StepForwardBy(position, static_cast<std::uint32_t>(to - at));
}

void SkipKnownTextXms(int& position, int& mark, std::uint64_t& place) {
  const TextPlace to = PassKnownText(place, XmsBlockTable[XmsIndex].LastAddress);
  if (to == place) return;
  TextPlace start = 0;
  if (MoveInBuffer(position, mark, place, to, start)) XmsRefill(static_cast<LinearAddress>(start));
  place = to;
  XmsHitLinear = static_cast<LinearAddress>(place);
}

void SkipKnownTextEms(int& position, int& mark, std::uint16_t& refillLength) {
  const std::uint32_t at = EmsPlaceInHandle(EmsHitPage, EmsHitOffset);
  const TextPlace to = PassKnownText(at, EmsHandleBytes(EmsIndex) - 1);
  if (to == at) return;
  TextPlace start = 0;
  if (MoveInBuffer(position, mark, at, to, start)) {
    std::uint16_t page = 0;
    std::uint16_t offset = 0;
    EmsPageAndOffset(static_cast<std::uint32_t>(start), page, offset);
    EmsChunkLength(EmsIndex, refillLength, page, offset);
    EmsReadChunk(refillLength, EmsIndex, offset, page, ScanBufferPtr);
  }
  EmsPageAndOffset(static_cast<std::uint32_t>(to), EmsHitPage, EmsHitOffset);
}

// --- The byte loops ------------------------------------------------------------
// One loop per region, for the save and the measure alike.

void LowByteLoop(FarPtr top, const ByteSink& sink) {
  FarPtr position = top;
  FarPtr mark = top;
  for (;;) {
    if (StopSaving) break;
    if (LinearOf(position) >= LinearOf(LowTop)) break;
    sink.Put(ReadRealByte(position));
    StepForward(position);
    sink.AfterByte();
    if (TextEndsInLowMemory(position, mark)) {
      StopSaving = 1;
    } else if (SkipKnownText) {
      SkipKnownTextLow(position);
    }
  }
}

void XmsByteLoop(FarPtr top, const ByteSink& sink) {
  int position = BufferIndex(top);
  if (position >= ScanChunkSize) {
    // The top lies just past the buffer's last byte: read on from it.
    XmsRefill(XmsHitLinear);
    position = 0;
  }
  int mark = position;
  const std::uint64_t last = XmsBlockTable[XmsIndex].LastAddress;
  std::uint64_t place = XmsHitLinear;
  for (;;) {
    if (StopSaving) break;
    if (place > last) break;
    sink.Put(ScanBuffer[position]);
    if (position == ScanChunkSize - 1) {
      if (place < 0xFFFFFFFFu) XmsRefill(static_cast<LinearAddress>(place + 1));
      position = 0;
      mark = 0;
    } else {
      ++position;
    }
    ++place;
    XmsHitLinear = static_cast<LinearAddress>(place);
    sink.AfterByte();
    if (TextEndsInBuffer(position, mark)) {
      StopSaving = 1;
    } else if (SkipKnownText) {
      SkipKnownTextXms(position, mark, place);
    }
  }
}

void EmsByteLoop(FarPtr top, const ByteSink& sink) {
  std::uint16_t refillLength = ScanChunkSize;
  int position = BufferIndex(top);
  if (position >= ScanChunkSize) {
    // The top lies just past the buffer's last byte: read on from it.
    EmsChunkLength(EmsIndex, refillLength, EmsHitPage, EmsHitOffset);
    EmsReadChunk(refillLength, EmsIndex, EmsHitOffset, EmsHitPage, ScanBufferPtr);
    position = 0;
  }
  int mark = position;
  std::uint16_t pages = EmsHandleTable[EmsIndex].Pages;
  for (;;) {
    if (StopSaving) break;
    if (EmsHitPage >= pages) break;
    sink.Put(ScanBuffer[position]);
    EmsAdvance(1, EmsHitPage, EmsHitOffset);
    if (position == ScanChunkSize - 1) {
      EmsChunkLength(EmsIndex, refillLength, EmsHitPage, EmsHitOffset);
      EmsReadChunk(refillLength, EmsIndex, EmsHitOffset, EmsHitPage, ScanBufferPtr);
      position = 0;
      mark = 0;
    } else {
      ++position;
    }
    sink.AfterByte();
    if (TextEndsInBuffer(position, mark)) {
      StopSaving = 1;
    } else if (SkipKnownText) {
      SkipKnownTextEms(position, mark, refillLength);
    }
  }
}

// A measure: the byte loop from the top with nothing written, shown or
// read, from StopSaving cleared as a save's start clears it. place is the
// top's place in the region.
std::uint64_t Measure(void (*loop)(FarPtr, const ByteSink&), FarPtr top, TextPlace place, bool (*fixed)(TextPlace)) {
  MeasuredBytes = 0;
  StopSaving = 0;
  if (SkipKnownText) BeginTextRun(place, fixed);
  loop(top, kMeasureSink);
  if (SkipKnownText) EndTextRun();
  return MeasuredBytes;
}

}  // namespace

void SaveFromLow(FarPtr top) {
  TextBuilder header;
  LowHeader(top, header);
  BeginSave(header);
  LowByteLoop(top, kSaveSink);
  EndSave();
}

void SaveFromXms(FarPtr top) {
  TextBuilder header;
  XmsHeader(header);
  BeginSave(header);
  XmsByteLoop(top, kSaveSink);
  EndSave();
}

void SaveFromEms(FarPtr top) {
  TextBuilder header;
  EmsHeader(header);
  BeginSave(header);
  EmsByteLoop(top, kSaveSink);
  EndSave();
}

std::uint8_t SaveHeaderLength(FarPtr top) {
  TextBuilder header;
  switch (CurrentRegion) {
    case RegionLow: LowHeader(top, header); break;
    case RegionXms: XmsHeader(header); break;
    default: EmsHeader(header); break;
  }
  return header.Length;
}

std::uint64_t MeasureFromLow(FarPtr top) { return Measure(LowByteLoop, top, LinearOf(top), LowByteFixed); }
std::uint64_t MeasureFromXms(FarPtr top) { return Measure(XmsByteLoop, top, XmsHitLinear, nullptr); }
std::uint64_t MeasureFromEms(FarPtr top) {
  return Measure(EmsByteLoop, top, EmsPlaceInHandle(EmsHitPage, EmsHitOffset), nullptr);
}
