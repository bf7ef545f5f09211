// The phrase searched for in the scan buffer, by every pass.
#pragma once

#include <cstdint>

// HitInBuffer := the first occurrence in ScanBuffer of the phrase that
// PhraseZPtr hands over, or null.
void FindPhrase();
// The same, for occurrences that start at index first or later and end at
// or before index end (the bytes actually read into the buffer).
void FindPhraseWithin(std::uint16_t first, std::uint16_t end);
