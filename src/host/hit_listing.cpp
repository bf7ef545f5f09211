// The listing of hits: the dialogue's records of each hit, formatted as
// JSON or as a line for a person.
#include "host/hit_listing.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "host/recovery_records.h"
#include "host/standard_output.h"
#include "platform/ems_driver.h"
#include "platform/platform_state.h"
#include "program/driver/hit_record.h"
#include "program/driver/startup.h"

namespace pilk {

namespace {

// A sink that says whether the listing goes on.
using ListingSink = std::function<bool(const ListedHit&)>;

const ListingSink* g_sink = nullptr;

// The physical address of a byte of an EMS handle, from the driver's pages.
std::optional<std::uint64_t> EmsPhysical(std::uint16_t handle, std::uint16_t page, std::uint16_t offset) {
  for (const EmsHandleState& h : EmsDriverHandles()) {
    if (h.Handle != handle) continue;
    if (page >= h.Pages.size()) return std::nullopt;
    return h.Pages[page] + offset;
  }
  return std::nullopt;
}

RecordRegion RegionOf(const HitRecord& record) {
  switch (record.Region) {
    case HitInLow: return RecordRegion::Low;
    case HitInXms: return RecordRegion::Xms;
    default: return RecordRegion::Ems;
  }
}

// A place of a hit as the listing shows it (EMS: the physical address,
// from the driver's pages).
ShownPlace Shown(RecordRegion region, std::uint16_t handle, const HitPlace& place) {
  ShownPlace shown;
  switch (region) {
    case RecordRegion::Low:
      shown.Address = place.Linear;
      shown.Segment = place.Segment;
      shown.Offset = place.Offset;
      break;
    case RecordRegion::Xms: shown.Address = place.Linear; break;
    case RecordRegion::Ems:
      shown.Page = place.Page;
      shown.Offset = place.Offset;
      shown.Address = EmsPhysical(handle, place.Page, place.Offset);
      break;
  }
  return shown;
}

// The record as the listing shows it: the EMS places with their physical
// addresses.
ListedHit Listed(const HitRecord& record) {
  ListedHit hit;
  const RecordRegion region = RegionOf(record);
  hit.Region = std::string(RegionName(region));
  hit.Title = std::string(record.Title, record.TitleLength);
  hit.ScoreBefore = record.ScoreBefore;
  hit.ScoreAfter = record.ScoreAfter;
  hit.Context.assign(reinterpret_cast<const char*>(record.Context), sizeof record.Context);
  hit.Handle = record.Handle;
  hit.At = Shown(region, record.Handle, record.At);
  hit.Saves = record.Saves;
  if (!record.Saves) return hit;
  hit.Top = Shown(region, record.Handle, record.Top);
  hit.TextLength = record.TextLength;
  hit.RecordLength = record.RecordLength;
  return hit;
}

// The dialogue's report: the record to the sink, whose answer goes back.
bool ReportHit(const HitRecord& record) { return (*g_sink)(Listed(record)); }

// Runs the program with every hit going to sink until it ends by itself or
// the sink stops it. Returns the program's exit code.
int RunListing(const ListingSink& sink) {
  struct Unset {
    ~Unset() {
      SetHitReport(nullptr);
      g_sink = nullptr;
    }
  } unset;
  g_sink = &sink;
  SetHitReport(ReportHit);
  return RunProgram(PilkProgram);
}

std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

nlohmann::ordered_json HexOrNull(const std::optional<std::uint64_t>& value) {
  if (!value) return nullptr;
  return Hex(*value, 8);
}

// The bytes as the code points U+0000-U+00FF.
std::string BytesAsCodePoints(const std::string& bytes) {
  std::string out;
  for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

// A place's address and its region's fields in JSON; handle: with the
// hit's handle (the top's place goes without).
void AddPlaceJson(nlohmann::ordered_json& j, const ListedHit& hit, const ShownPlace& place, bool handle) {
  j["address"] = HexOrNull(place.Address);
  if (hit.Region == "low") {
    j["segment"] = Hex(place.Segment, 4);
    j["offset"] = Hex(place.Offset, 4);
  } else if (hit.Region == "xms") {
    if (handle) j["handle"] = Hex(hit.Handle, 4);
  } else {
    if (handle) j["handle"] = Hex(hit.Handle, 2);
    j["page"] = Hex(place.Page, 3);
    j["offset"] = Hex(place.Offset, 4);
  }
}

std::string PlacePerson(const ListedHit& hit, const ShownPlace& place) {
  std::string at = place.Address ? Hex(*place.Address, 8) : std::string("--------");
  if (hit.Region == "low") return at + " " + Hex(place.Segment, 4) + ":" + Hex(place.Offset, 4);
  if (hit.Region == "xms") return at + " handle " + Hex(hit.Handle, 4);
  return at + " handle " + Hex(hit.Handle, 2) + " page " + Hex(place.Page, 3) + " offset " + Hex(place.Offset, 4);
}

}  // namespace

int ListHits(const HitSink& sink) {
  return RunListing([&](const ListedHit& hit) {
    sink(hit);
    return true;
  });
}

int PrintHitListing(bool json) {
  std::size_t listed = 0;
  bool stopped = false;
  int writeError = 0;
  const int code = RunListing([&](const ListedHit& hit) {
    const std::string line = (json ? HitJson(hit) : HitLine(hit)) + "\n";
    ++listed;
    writeError = WriteStandardOutput(line);
    if (writeError != 0) stopped = true;
    return !stopped;
  });
  if (stopped) {
    // The program was ended at the hit that could not be written.
    if (writeError == EPIPE) return 0;
    std::fprintf(stderr, "pilk: cannot write the listing to standard output: %s\n", std::strerror(writeError));
    return 2;
  }
  if (code != 0) return code;
  return listed > 0 ? 0 : 1;
}

std::string HitJson(const ListedHit& hit) {
  nlohmann::ordered_json j;
  j["region"] = hit.Region;
  AddPlaceJson(j, hit, hit.At, true);
  j["title"] = hit.Title;
  j["score_before"] = hit.ScoreBefore;
  j["score_after"] = hit.ScoreAfter;
  j["context"] = BytesAsCodePoints(hit.Context);
  if (hit.Saves) {
    nlohmann::ordered_json top;
    AddPlaceJson(top, hit, hit.Top, false);
    j["top"] = top;
  } else {
    j["top"] = nullptr;
  }
  j["text_length"] = hit.TextLength;
  j["record_length"] = hit.RecordLength;
  return j.dump(-1, ' ', true);
}

std::string HitLine(const ListedHit& hit) {
  std::string line = hit.Region + " " + PlacePerson(hit, hit.At);
  line += "  scores " + std::to_string(hit.ScoreBefore) + "/" + std::to_string(hit.ScoreAfter);
  if (hit.Saves) {
    line += "  y saves " + std::to_string(hit.RecordLength) + " bytes from " + PlacePerson(hit, hit.Top);
  } else {
    line += "  y saves nothing";
  }
  line += "  |";
  for (char c : hit.Context) {
    auto b = static_cast<unsigned char>(c);
    line.push_back(b >= 0x20 && b < 0x7F ? c : '.');
  }
  return line + "|";
}

}  // namespace pilk
