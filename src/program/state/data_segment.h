// The program's module-level state. It is one contiguous data segment laid
// out as a DOS build holds it (16-bit values, far pointers, no host
// pointers), so that the machine's memory at the program's own address is
// exactly this state: the search meets its own copies of the phrase there.
// Every name below is an alias for its field, so the operations read as
// plain operations over module-level variables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/process.h"
#include "platform/real_mode.h"

// --- Constants --------------------------------------------------------------

inline constexpr std::uint16_t ScanChunkSize = 16380;  // 0x3FFC
inline constexpr std::uint16_t PhraseCapacity = 55;
inline constexpr std::uint8_t PhraseMax = 54;
// Room in the block and handle tables: 255 is the most an 8-bit XmsIndex can
// number and the most handles an EMS 4.0 driver can report.
inline constexpr std::size_t XmsTableRoom = 255;
inline constexpr std::size_t EmsTableRoom = 255;

enum SearchRegion : std::uint8_t { RegionLow = 0, RegionXms = 1, RegionEms = 2 };

#pragma pack(push, 1)

// A length-prefixed string of up to 55 characters.
struct PhraseString {
  std::uint8_t Length;
  std::uint8_t Chars[PhraseCapacity];
};

struct XmsBlockEntry {
  std::uint16_t Handle;
  std::uint16_t SizeKB;
  LinearAddress FirstAddress;
  LinearAddress LastAddress;
};

struct EmsHandleEntry {
  std::uint16_t Handle;
  std::uint16_t Pages;
};

// The extended memory move structure of the XMS interface.
struct XmsMove {
  std::uint32_t Length;
  std::uint16_t SourceHandle;
  std::uint32_t SourceOffset;
  std::uint16_t DestHandle;
  std::uint32_t DestOffset;
};

// The move memory region structure of the EMS interface.
struct EmsMoveRegion {
  std::uint32_t RegionLength;
  std::uint8_t SourceType;
  std::uint16_t SourceHandle;
  std::uint16_t SourceOffset;
  std::uint16_t SourcePage;
  std::uint8_t DestType;
  std::uint16_t DestHandle;
  std::uint16_t DestOffset;
  std::uint16_t DestSegment;
};

#pragma pack(pop)

// Fields in declaration order, each at its natural alignment (the driver
// records above are packed, as the interfaces lay them out).
struct DataSegmentLayout {
  // Search driver: start-up, phrase and flags.
  PhraseString SearchPhrase;
  std::uint8_t PhraseZ[PhraseCapacity + 1];
  FarPtr PhraseZPtr;
  FarPtr ScanBufferPtr;
  std::uint8_t MessageRow;
  std::uint8_t TextSaved;
  std::uint8_t SearchOver;
  FarPtr LowCursor;
  FarPtr LowTop;
  FarProc SavedExitHandler;
  // Search loop.
  std::uint8_t CurrentRegion;
  std::uint8_t RegionDone;
  FarPtr HitInBuffer;
  FarPtr ChunkOrigin;
  FarPtr HitAddress;
  // Hit dialogue.
  std::uint8_t Answer;
  // XMS pass.
  std::uint8_t XmsIndex;
  LinearAddress XmsCursor;
  std::uint16_t XmsChunkLen;
  LinearAddress XmsChunkStart;
  LinearAddress XmsHitLinear;
  // EMS pass.
  std::int16_t EmsIndex;
  std::uint16_t EmsPage;
  std::uint16_t EmsOffset;
  std::uint16_t EmsChunkLen;
  std::uint16_t EmsHitPage;
  std::uint16_t EmsHitOffset;
  std::uint16_t EmsChunkPage;
  std::uint16_t EmsChunkOffset;
  // Screen.
  std::uint8_t SavedCursorShape[2];
  std::uint8_t LowGaugePos;
  std::uint8_t XmsGaugePos;
  std::uint8_t EmsGaugePos;
  // Memory managers.
  std::uint8_t EmsPresent;
  std::uint8_t XmsPresent;
  FarPtr XmsEntry;
  std::uint8_t A20WasEnabled;
  std::uint16_t EmsReservedHandle;
  std::uint8_t EmsReserved;
  std::uint16_t XmsReservedHandle;
  std::uint8_t XmsReserved;
  // Recovery file.
  std::uint8_t StopSaving;
  std::uint16_t RecoveryHandle;
  std::uint8_t SaveTail[2];  // the last two bytes of an XMS block, for a save that ends on an odd byte
  // Driver records and tables.
  XmsMove XmsMoveRecord;
  EmsMoveRegion EmsMoveRecord;
  std::uint16_t XmsBlockCount;
  std::uint16_t EmsHandleCount;
  std::uint8_t SeekTail[12];  // the block's or handle's bytes after those in ScanBuffer, for the seek-top window
  XmsBlockEntry XmsBlockTable[XmsTableRoom + 1];  // numbered from 1; entry 0 unused
  EmsHandleEntry EmsHandleTable[EmsTableRoom];    // numbered from 0
  // One chunk of searched memory and the zero byte that nothing writes.
  std::uint8_t ScanBuffer[ScanChunkSize];
  std::uint8_t ScanBufferEnd;
};

extern DataSegmentLayout DS;

// Puts every variable back to its start value (zero, the gauges at 1).
void ResetDataSegment();

// The far address of a field of the data segment.
FarPtr DataAddress(const void* field);
// The bytes of the data segment that a far address names, when count bytes
// from it lie inside the segment; null otherwise.
std::uint8_t* DataBytesAt(FarPtr p, std::size_t count);

// The length of the phrase in PhraseZ.
std::uint8_t PhraseLength();

// A zero-terminated string in the data segment, as a far pointer hands it
// over: its bytes and its length.
struct PhrasePattern {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Length = 0;
};
// The pattern the substring search and the XMS seek take: the string that
// PhraseZPtr addresses (PhraseZ once the phrase is entered). Empty when the
// pointer addresses no string of the data segment, as before phrase entry.
PhrasePattern SearchPattern();

// --- Module-level names -------------------------------------------------------

inline constexpr auto& SearchPhrase = DS.SearchPhrase;
inline constexpr auto& PhraseZ = DS.PhraseZ;
inline constexpr auto& PhraseZPtr = DS.PhraseZPtr;
inline constexpr auto& ScanBufferPtr = DS.ScanBufferPtr;
inline constexpr auto& MessageRow = DS.MessageRow;
inline constexpr auto& TextSaved = DS.TextSaved;
inline constexpr auto& SearchOver = DS.SearchOver;
inline constexpr auto& LowCursor = DS.LowCursor;
inline constexpr auto& LowTop = DS.LowTop;
inline constexpr auto& SavedExitHandler = DS.SavedExitHandler;
inline constexpr auto& CurrentRegion = DS.CurrentRegion;
inline constexpr auto& RegionDone = DS.RegionDone;
inline constexpr auto& HitInBuffer = DS.HitInBuffer;
inline constexpr auto& ChunkOrigin = DS.ChunkOrigin;
inline constexpr auto& HitAddress = DS.HitAddress;
inline constexpr auto& Answer = DS.Answer;
inline constexpr auto& XmsIndex = DS.XmsIndex;
inline constexpr auto& XmsCursor = DS.XmsCursor;
inline constexpr auto& XmsChunkLen = DS.XmsChunkLen;
inline constexpr auto& XmsChunkStart = DS.XmsChunkStart;
inline constexpr auto& XmsHitLinear = DS.XmsHitLinear;
inline constexpr auto& EmsIndex = DS.EmsIndex;
inline constexpr auto& EmsPage = DS.EmsPage;
inline constexpr auto& EmsOffset = DS.EmsOffset;
inline constexpr auto& EmsChunkLen = DS.EmsChunkLen;
inline constexpr auto& EmsHitPage = DS.EmsHitPage;
inline constexpr auto& EmsHitOffset = DS.EmsHitOffset;
inline constexpr auto& EmsChunkPage = DS.EmsChunkPage;
inline constexpr auto& EmsChunkOffset = DS.EmsChunkOffset;
inline constexpr auto& SavedCursorShape = DS.SavedCursorShape;
inline constexpr auto& LowGaugePos = DS.LowGaugePos;
inline constexpr auto& XmsGaugePos = DS.XmsGaugePos;
inline constexpr auto& EmsGaugePos = DS.EmsGaugePos;
inline constexpr auto& EmsPresent = DS.EmsPresent;
inline constexpr auto& XmsPresent = DS.XmsPresent;
inline constexpr auto& XmsEntry = DS.XmsEntry;
inline constexpr auto& A20WasEnabled = DS.A20WasEnabled;
inline constexpr auto& EmsReservedHandle = DS.EmsReservedHandle;
inline constexpr auto& EmsReserved = DS.EmsReserved;
inline constexpr auto& XmsReservedHandle = DS.XmsReservedHandle;
inline constexpr auto& XmsReserved = DS.XmsReserved;
inline constexpr auto& StopSaving = DS.StopSaving;
inline constexpr auto& RecoveryHandle = DS.RecoveryHandle;
inline constexpr auto& SaveTail = DS.SaveTail;
inline constexpr auto& XmsMoveRecord = DS.XmsMoveRecord;
inline constexpr auto& EmsMoveRecord = DS.EmsMoveRecord;
inline constexpr auto& XmsBlockCount = DS.XmsBlockCount;
inline constexpr auto& EmsHandleCount = DS.EmsHandleCount;
inline constexpr auto& SeekTail = DS.SeekTail;
inline constexpr auto& XmsBlockTable = DS.XmsBlockTable;
inline constexpr auto& EmsHandleTable = DS.EmsHandleTable;
inline constexpr auto& ScanBuffer = DS.ScanBuffer;

// --- Positions in the scan buffer ------------------------------------------
// A position in ScanBuffer is a far pointer into the data segment, as
// HitInBuffer holds it. These turn it into the index of the byte and back.

inline bool IsNull(FarPtr p) { return p.Offset == 0 && p.Segment == 0; }
inline constexpr FarPtr NullPtr{};
// Index of the buffer byte that p names (may lie outside 0..16380 for
// positions that windows reach past the buffer's ends).
inline int BufferIndex(FarPtr p) { return static_cast<int>(p.Offset) - static_cast<int>(ScanBufferPtr.Offset); }
inline FarPtr BufferPosition(int index) {
  return FarPtr{static_cast<std::uint16_t>(ScanBufferPtr.Offset + index), ScanBufferPtr.Segment};
}
// The byte at p when it lies in ScanBuffer or on its terminating byte;
// positions beyond them read as zero bytes.
inline std::uint8_t BufferByte(FarPtr p) {
  int i = BufferIndex(p);
  if (i < 0 || i > ScanChunkSize) return 0;
  return i == ScanChunkSize ? DS.ScanBufferEnd : ScanBuffer[i];
}
