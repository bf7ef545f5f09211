// Stretches of a region known to be text: every ten-byte window that ends
// at one of their places scores above the text limit, so that neither the
// walk to the top of a text nor a save's end test can stop inside them.
// The listing learns them from the bytes its walks and measures score and
// skips over them in the measures of later hits: the texts of neighbouring
// hits share their top and their end. Only bytes that stay the same from
// one hit to the next are learnt (not the program's own data, read live),
// and the save itself never skips.
//
// A place is a linear address in conventional memory, a position in an XMS
// block, or the offset of a byte from the first byte of an EMS handle.
#pragma once

#include <cstdint>

using TextPlace = std::uint64_t;

// True only while the listing measures a save: the walks and the byte
// loops then skip over known text.
extern bool SkipKnownText;
// Set, the listing's measures score every byte as the save does, to
// compare; clear (the start value), they skip over known text.
extern bool MeasureEveryByte;

// Forgets every stretch, as at the start of the program.
void ForgetTextStretches();
// The region in hand: its number, the index of its block or handle and
// what identifies that (its first and last address, its handle and size).
// Another one forgets the stretches of the one before.
void UseTextStretchesOf(std::uint8_t region, std::uint32_t index, std::uint64_t identity);

// Every window that ends at a place from first to last scores above the
// limit (nothing when last < first).
void LearnTextStretch(TextPlace first, TextPlace last);
// The stretch that holds place: true, with its first and last place.
bool FindTextStretch(TextPlace place, TextPlace& first, TextPlace& last);
// For a walk down to the top of a text, before its step to at: where the
// windows from at down lie in known text, the first position below them
// (the one whose window is the first not known), at least lowest. True,
// with it in to, when that lies below at.
bool KnownTextBelow(TextPlace at, TextPlace lowest, TextPlace& to);

// --- Learning from the bytes a measure passes ------------------------------------
// The measure's byte loop hands over every byte it counts, in place order;
// the windows they complete are scored as the end test scores them.

// The next byte lies at place. fixed says which places hold bytes that stay
// the same from one hit to the next (no window that holds another is
// learnt); null: all of them.
void BeginTextRun(TextPlace place, bool (*fixed)(TextPlace));
// The byte at the next place.
void PassTextByte(std::uint8_t b);
// The loop skipped over known text: the next byte lies at place.
void SkipTextRun(TextPlace place);
// The measure has ended: what its bytes showed is learnt.
void EndTextRun();
