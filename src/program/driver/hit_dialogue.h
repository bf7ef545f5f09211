// The dialogue about one hit.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"
#include "program/driver/hit_record.h"
#include "program/screen/text_builder.h"

void ConfirmHit();

// What a y at the hit in question would save: the top of the text after
// the walk back, and the number of text bytes the save would write, after
// a header line of HeaderBytes. Saves is false when the top lies past the
// region's last byte (nothing would be saved). The program's state is as
// before when it returns.
struct SaveExtent {
  bool Saves = false;
  FarPtr TopLow{};            // conventional memory
  LinearAddress TopXms = 0;   // XMS
  std::uint16_t TopPage = 0;  // EMS
  std::uint16_t TopOffset = 0;
  std::uint8_t HeaderBytes = 0;
  std::uint64_t TextBytes = 0;
};
SaveExtent MeasureSaveAtHit();
