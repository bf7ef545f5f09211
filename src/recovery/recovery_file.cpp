// The recovery file PIL.K: each save appends a header line that says where
// the text was found and then the text itself, byte for byte as memory
// holds it, echoed on the screen, until the text ends, the region ends or a
// key is pressed.
#include "recovery/recovery_file.h"

#include "program/data_segment.h"
#include "memory/conventional_memory.h"
#include "memory/ems_handles.h"
#include "memory/xms_blocks.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scoring/text_scoring.h"
#include "screen/gauges.h"
#include "screen/text_builder.h"

namespace {

constexpr const char* kRecoveryFile = "PIL.K";
constexpr std::string_view kLineBreak = "\x0A\x0D\x0A\x0D";
constexpr std::uint16_t kFileNotFound = 2;

void Check(std::uint16_t code) {
  if (code != 0) RunError(static_cast<std::uint8_t>(code));
}

// The start of every save: a second's wait, PIL.K opened at its end (created
// only when it does not exist: any other failure would lose the records of
// earlier runs), the header line written, the screen cleared and the cursor
// put on row 24, where the text is echoed.
void BeginSave(const TextBuilder& fields) {
  ConsoleDelay(1000);
  std::uint16_t code = FileOpenAppend(kRecoveryFile, RecoveryHandle);
  if (code == kFileNotFound) code = FileCreate(kRecoveryFile, RecoveryHandle);
  Check(code);
  TextBuilder header;
  header.Add(kLineBreak).Add(fields.View()).Add(" h)  ***   ").Add(kLineBreak);
  Check(FileWrite(RecoveryHandle, reinterpret_cast<const std::uint8_t*>(header.Bytes), header.Length));
  ConsoleClearScreen();
  ConsoleGotoXY(1, 24);
  StopSaving = 0;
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

}  // namespace

void SaveFromLow(FarPtr top) {
  TextBuilder fields;
  fields.Add("   *** PILK V3.2 (RAM address: ").Add(HexAddress(MakeFar(0, top.Segment)).View()).Add(":");
  fields.Add(HexAddress(MakeFar(0, top.Offset)).View());
  BeginSave(fields);
  FarPtr position = top;
  FarPtr mark = top;
  for (;;) {
    if (StopSaving) break;
    if (LinearOf(position) >= LinearOf(LowTop)) break;
    SaveByte(ReadRealByte(position));
    StepForward(position);
    PollKey();
    if (LinearOf(position) - LinearOf(mark) > 10 && WindowScore(position, 10, true) <= TextWindowLimit) StopSaving = 1;
  }
  EndSave();
}

void SaveFromXms(FarPtr top) {
  TextBuilder fields;
  fields.Add("   *** PILK V3.2 (XMS Handle: ").Add(HexFixed(XmsBlockTable[XmsIndex].Handle, 4).View());
  fields.Add(" h,  Address: ").Add(HexFixed(XmsHitLinear, 7).View());
  BeginSave(fields);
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
    SaveByte(ScanBuffer[position]);
    if (position == ScanChunkSize - 1) {
      if (place < 0xFFFFFFFFu) XmsRefill(static_cast<LinearAddress>(place + 1));
      position = 0;
      mark = 0;
    } else {
      ++position;
    }
    ++place;
    XmsHitLinear = static_cast<LinearAddress>(place);
    PollKey();
    if (static_cast<std::uint16_t>(position - mark) > 10 &&
        BufferWindowScore(BufferPosition(position), 10, true) <= TextWindowLimit) {
      StopSaving = 1;
    }
  }
  EndSave();
}

void SaveFromEms(FarPtr top) {
  TextBuilder fields;
  fields.Add("   *** PILK V3.2 (EMS Handle: ").Add(HexFixed(EmsHandleTable[EmsIndex].Handle, 2).View());
  fields.Add(" h,  Page: ").Add(HexFixed(EmsHitPage, 3).View());
  fields.Add(" h,  Offset: ").Add(HexFixed(EmsHitOffset, 4).View());
  BeginSave(fields);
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
    SaveByte(ScanBuffer[position]);
    EmsAdvance(1, EmsHitPage, EmsHitOffset);
    if (position == ScanChunkSize - 1) {
      EmsChunkLength(EmsIndex, refillLength, EmsHitPage, EmsHitOffset);
      EmsReadChunk(refillLength, EmsIndex, EmsHitOffset, EmsHitPage, ScanBufferPtr);
      position = 0;
      mark = 0;
    } else {
      ++position;
    }
    PollKey();
    if (static_cast<std::uint16_t>(position - mark) > 10 &&
        BufferWindowScore(BufferPosition(position), 10, true) <= TextWindowLimit) {
      StopSaving = 1;
    }
  }
  EndSave();
}
