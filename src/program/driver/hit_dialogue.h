// The dialogue about one hit.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"
#include "program/screen/text_builder.h"

void ConfirmHit();

// The title of the question's box: where the hit lies.
void BuildHitTitle(TextBuilder& title);

// --- Listing the hits ----------------------------------------------------------

// With a report set, every hit the dialogue would put to the user goes to
// the report instead, and the search goes on as after a refusal: no bell,
// no question, no key. Null, the start value, puts the question.
using HitReport = void (*)();
void SetHitReport(HitReport report);

// What a y at the hit in question would save: the top of the text after
// the walk back, and the number of text bytes the save would write. Saves
// is false when the top lies past the region's last byte (nothing would be
// saved). The program's state is as before when it returns.
struct SaveExtent {
  bool Saves = false;
  FarPtr TopLow{};            // conventional memory
  LinearAddress TopXms = 0;   // XMS
  std::uint16_t TopPage = 0;  // EMS
  std::uint16_t TopOffset = 0;
  std::uint64_t TextBytes = 0;
};
SaveExtent MeasureSaveAtHit();
