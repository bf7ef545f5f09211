// Conventional memory: far-pointer arithmetic, the chunk frame move, the
// program's own data, and the walk back to the top of a text.
#include "program/memory/conventional_memory.h"

#include <cstring>

#include "program/scoring/text_scoring.h"
#include "program/state/data_segment.h"

LinearAddress LinearOf(FarPtr p) { return static_cast<LinearAddress>(p.Segment) * 16u + p.Offset; }

std::uint8_t CompareAddress(FarPtr a, FarPtr b) {
  LinearAddress la = LinearOf(a);
  LinearAddress lb = LinearOf(b);
  if (la < lb) return 0;
  if (la > lb) return 2;
  return 1;
}

void StepForward(FarPtr& p) {
  if (p.Offset == 0xFFFF) {
    // The next byte, linear + 1, as segment + 1 : 0xFFF0.
    p.Segment = static_cast<std::uint16_t>(p.Segment + 1);
    p.Offset = 0xFFF0;
  } else {
    p.Offset = static_cast<std::uint16_t>(p.Offset + 1);
  }
}

void StepBack(FarPtr& p) {
  if (p.Offset <= 1) {
    p.Offset = static_cast<std::uint16_t>(p.Offset + 16);
    p.Segment = static_cast<std::uint16_t>(p.Segment - 1);
    p.Offset = static_cast<std::uint16_t>(p.Offset - 1);
  } else {
    p.Offset = static_cast<std::uint16_t>(p.Offset - 1);
  }
}

void AdvanceLowChunk(FarPtr& p) {
  if (static_cast<std::uint32_t>(p.Offset) + ScanChunkSize >= 0xFFFF) {
    auto l = static_cast<std::uint16_t>(PhraseLength());
    p.Segment = static_cast<std::uint16_t>(p.Segment + 0x3FF);
    p.Offset = static_cast<std::uint16_t>(p.Offset - (0x4000 + l));
  }
}

bool IsOwnData(FarPtr p) {
  const OwnMemory own = OwnMemoryRanges();
  for (std::size_t i = 0; i < own.Count && i < OwnRangesRoom; ++i) {
    const OwnRange& range = own.Ranges[i];
    if (CompareAddress(p, range.First) == 2 && CompareAddress(p, range.Last) == 0) return true;
  }
  return false;
}

void SeekTopLow(FarPtr& p) {
  while (WindowScore(p, 10, false) > TextWindowLimit) {
    if (p.Segment == 0 && p.Offset <= 1) return;  // the bottom of memory is the top
    StepBack(p);
  }
  StepForward(p);
}
