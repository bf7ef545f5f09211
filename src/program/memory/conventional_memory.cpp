// Conventional memory: far-pointer arithmetic, the chunk frame move, the
// program's own data, and the walk back to the top of a text.
#include "program/memory/conventional_memory.h"

#include <cstring>

#include "program/scoring/text_scoring.h"
#include "program/scoring/text_stretches.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint64_t kHighAlias = 0x100000;  // with the A20 line off, the bytes above 1 MB are those below

// The program's own data as ReadRealByte reads it, and where it shows
// through above 1 MB.
struct OwnLinear {
  std::uint64_t First;
  std::uint64_t Last;
};
OwnLinear OwnBytes() {
  OwnRange range = OwnDataRange();
  return {LinearOf(range.First), LinearOf(range.Last)};
}

// Before a step of the walk down to p: where the windows from p down lie
// in a stretch of known text, p moves to the first position below it at
// once, as the walk's steps would take it there. Not where p's window wraps
// inside its segment (from there on, no window does).
void SkipKnownTextBelow(FarPtr& p) {
  if (p.Offset > 0xFFF6) return;
  const LinearAddress at = LinearOf(p);
  // The bottom of memory, linear 1, is the lowest the walk reaches.
  TextPlace to = 0;
  if (KnownTextBelow(at, 1, to)) StepBackBy(p, static_cast<std::uint32_t>(at - to));
}

}  // namespace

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

void StepForwardBy(FarPtr& p, std::uint32_t count) {
  const std::uint32_t offset = std::uint32_t{p.Offset} + count;
  if (offset <= 0xFFFF) {
    p.Offset = static_cast<std::uint16_t>(offset);
    return;
  }
  // From the first carry on, every step leaves the offset in 0xFFF0..0xFFFF.
  const LinearAddress linear = LinearOf(p) + count;
  p.Offset = static_cast<std::uint16_t>(0xFFF0 | (linear & 0xF));
  p.Segment = static_cast<std::uint16_t>((linear - p.Offset) >> 4);
}

void StepBackBy(FarPtr& p, std::uint32_t count) {
  if (count == 0) return;
  if (p.Offset >= 2 && count <= p.Offset - 1u) {
    p.Offset = static_cast<std::uint16_t>(p.Offset - count);
    return;
  }
  // From the first step below offset 1 on, every step leaves the offset in
  // 1..16.
  const LinearAddress linear = LinearOf(p) - count;
  const auto offset = static_cast<std::uint16_t>(((linear - 1) & 0xF) + 1);
  p.Offset = offset;
  p.Segment = static_cast<std::uint16_t>((linear - offset) >> 4);
}

void AdvanceLowChunk(FarPtr& p) {
  if (static_cast<std::uint32_t>(p.Offset) + ScanChunkSize >= 0xFFFF) {
    auto l = static_cast<std::uint16_t>(PhraseLength());
    p.Segment = static_cast<std::uint16_t>(p.Segment + 0x3FF);
    p.Offset = static_cast<std::uint16_t>(p.Offset - (0x4000 + l));
  }
}

namespace {

// Strictly between the range's first and last byte: those two count as outside.
bool StrictlyInside(FarPtr p, const OwnRange& range) {
  return CompareAddress(p, range.First) == 2 && CompareAddress(p, range.Last) == 0;
}

}  // namespace

bool IsOwnData(FarPtr p) {
  const OwnMemory own = OwnMemoryRanges();
  for (std::size_t i = 0; i < own.Count && i < OwnRangesRoom; ++i)
    if (StrictlyInside(p, own.Ranges[i])) return true;
  return false;
}

bool IsOwnMemoryBesideData(FarPtr p) { return !StrictlyInside(p, OwnDataRange()) && IsOwnData(p); }

void SeekTopLow(FarPtr& p) {
  while (WindowScore(p, 10, false) > TextWindowLimit) {
    if (p.Segment == 0 && p.Offset <= 1) return;  // the bottom of memory is the top
    StepBack(p);
    if (SkipKnownText) SkipKnownTextBelow(p);
  }
  StepForward(p);
}

bool LowByteFixed(std::uint64_t linear) {
  const OwnLinear own = OwnBytes();
  if (linear >= own.First && linear <= own.Last) return false;
  return !(linear >= own.First + kHighAlias && linear <= own.Last + kHighAlias);
}

void LearnLowText(std::uint64_t first, std::uint64_t last) {
  // A window holds a byte of the own data when it ends from that data's
  // first byte up to nine bytes past its last.
  const OwnLinear own = OwnBytes();
  const OwnLinear left[2] = {{own.First, own.Last + 9}, {own.First + kHighAlias, own.Last + 9 + kHighAlias}};
  std::uint64_t from = first;
  for (const OwnLinear& out : left) {
    if (out.Last < from) continue;
    if (out.First > last) break;
    if (out.First > from) LearnTextStretch(from, out.First - 1);
    from = out.Last + 1;
  }
  if (from <= last) LearnTextStretch(from, last);
}
