// A hit as the dialogue hands it to a listing in place of its question:
// where it lies, what the question would show and what a y there would
// save. The program fills it; a plain record of fixed arrays, so that it
// holds no state of the program and any reader can take it as it is.
#pragma once

#include <cstdint>

inline constexpr int HitTitleRoom = 64;
inline constexpr int HitContextBytes = 160;  // what the context view shows: two screen rows

enum HitRegion : std::uint8_t { HitInLow = 0, HitInXms = 1, HitInEms = 2 };

// A byte of the hit's region.
struct HitPlace {
  std::uint32_t Linear = 0;   // conventional memory: segment × 16 + offset; XMS: the block's linear address
  std::uint16_t Segment = 0;  // conventional memory
  std::uint16_t Offset = 0;   // conventional memory; EMS: the offset in the page
  std::uint16_t Page = 0;     // EMS: the handle's logical page
};

struct HitRecord {
  HitRegion Region = HitInLow;
  std::uint16_t Handle = 0;  // XMS: the block's handle; EMS: the handle
  HitPlace At;               // the hit's first byte
  // The title of the question's box, as the dialogue shows it.
  char Title[HitTitleRoom] = {};
  std::uint8_t TitleLength = 0;
  std::uint16_t ScoreBefore = 0;  // the window that ends at the hit's first byte
  std::uint16_t ScoreAfter = 0;   // the window that starts behind the phrase
  // The bytes the context view shows, as the search's buffer holds them.
  std::uint8_t Context[HitContextBytes] = {};
  // What a y would save: from the top of the text, after the walk back (no
  // record when the top lies past the region's last byte), the text bytes
  // its loop would write without a key pressed, and the whole record with
  // its header.
  bool Saves = false;
  HitPlace Top;
  std::uint64_t TextLength = 0;
  std::uint64_t RecordLength = 0;
};

// Where a listing takes each hit. True goes on with the search as after a
// refusal; false ends the program there, as at its normal end (the exit
// handlers run, the exit code is 0).
using HitReport = bool (*)(const HitRecord& hit);

// With a report set, every hit the dialogue would put to the user goes to
// the report instead: no bell, no question, no key. Null, the start value,
// puts the question.
void SetHitReport(HitReport report);
