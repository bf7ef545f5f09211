// The phrase search in the scan buffer.
#include "program/driver/phrase_search.h"

#include <cstddef>

#include "program/scoring/byte_search.h"
#include "program/state/data_segment.h"

void FindPhraseWithin(std::uint16_t first, std::uint16_t end) {
  HitInBuffer = NullPtr;
  const PhrasePattern pattern = SearchPattern();
  const std::size_t l = pattern.Length;
  if (l == 0 || end > ScanChunkSize) return;
  // The buffer is searched as a zero-terminated string: a zero byte ends it.
  const std::size_t hit = FindBeforeZero(ScanBuffer, first, end, pattern.Bytes, l);
  if (hit != NotFound) HitInBuffer = BufferPosition(static_cast<int>(hit));
}

void FindPhrase() { FindPhraseWithin(0, ScanChunkSize); }
