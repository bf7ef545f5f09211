// The listing of hits (`pilk --list-hits`): the program's own search over
// the installed machine, in its order, with its chunks and its rules, with
// every hit the dialogue would put to the user reported to a sink instead
// of asked about; the search goes on as after a refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pilk {

// A place of a hit as the listing shows it: the whole address and the
// fields of its region.
struct ShownPlace {
  std::optional<std::uint64_t> Address;  // the whole linear (EMS: physical) address
  std::uint16_t Segment = 0;             // low
  std::uint16_t Offset = 0;              // low; ems: in the page
  std::uint16_t Page = 0;                // ems: the handle's logical page
};

struct ListedHit {
  std::string Region;             // "low", "xms" or "ems"
  ShownPlace At;                  // the hit's place
  std::uint16_t Handle = 0;       // xms, ems
  std::string Title;              // the question box's title, as the dialogue shows it
  std::uint16_t ScoreBefore = 0;  // the 50 bytes before the hit
  std::uint16_t ScoreAfter = 0;   // the 50 bytes after the phrase
  std::string Context;            // the 160 bytes the context view shows
  // What a y would save there.
  bool Saves = false;
  ShownPlace Top;
  std::uint64_t TextLength = 0;
  std::uint64_t RecordLength = 0;  // header and text; 0 when nothing would be saved
};

using HitSink = std::function<void(const ListedHit&)>;

// Runs the program on the platform as it is set up (machine, command tail,
// front end, keyboard) with every hit going to sink. Returns the program's
// exit code.
int ListHits(const HitSink& sink);

// ListHits with each hit written to standard output at once, as JSON or as
// a line for a person. Returns 0 when a hit was listed, 1 when none, the
// program's own code when it ended otherwise (a signal, say), 2 when
// standard output cannot be written (a reader that went away ends the
// listing quietly with 0).
int PrintHitListing(bool json);

// One JSON object on one line (no line end): the hexadecimal fields as
// upper-case digit strings, the context as a string of the code points
// U+0000-U+00FF, one per byte, every character outside printable ASCII
// escaped.
std::string HitJson(const ListedHit& hit);
// One line for a person (no line end): only printable ASCII.
std::string HitLine(const ListedHit& hit);

}  // namespace pilk
