// The search over the three regions and the pass over conventional memory.
#pragma once

#include <cstdint>
#include <string_view>

void SearchLoop();
// HitInBuffer := the first occurrence in ScanBuffer of the phrase that
// PhraseZPtr hands over, or null.
void FindPhrase();
// The same, for occurrences that start at index first or later and end at
// or before index end (the bytes actually read into the buffer).
void FindPhraseWithin(std::uint16_t first, std::uint16_t end);
void ScanLowMemory();
// Draws the gauge box with a 60-character title and hides the cursor.
void ShowGaugeBox(std::string_view title);
// L: the length of PhraseZ, taken afresh at every use.
