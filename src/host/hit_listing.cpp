// The listing of hits: the dialogue's report hook turned into records of
// each hit, as JSON or as a line for a person.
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
#include "platform/process_state.h"
#include "program/driver/hit_dialogue.h"
#include "program/driver/startup.h"
#include "program/memory/conventional_memory.h"
#include "program/scoring/text_scoring.h"
#include "program/screen/text_builder.h"
#include "program/state/data_segment.h"

namespace pilk {

namespace {

constexpr int kContextBytes = 160;  // what the context view shows: two screen rows
constexpr std::uint8_t kWindow = 50;

const HitSink* g_sink = nullptr;

// The physical address of a byte of an EMS handle, from the driver's pages.
std::optional<std::uint64_t> EmsPhysical(std::uint16_t handle, std::uint16_t page, std::uint16_t offset) {
  for (const EmsHandleState& h : EmsDriverHandles()) {
    if (h.Handle != handle) continue;
    if (page >= h.Pages.size()) return std::nullopt;
    return h.Pages[page] + offset;
  }
  return std::nullopt;
}

// Called by the dialogue in place of its question: the hit as the program
// holds it now.
void ReportHit() {
  ListedHit hit;
  TextBuilder title;
  BuildHitTitle(title);
  hit.Title = std::string(title.View());
  hit.ScoreAfter = BufferWindowScore(BufferPosition(BufferIndex(HitInBuffer) + PhraseLength()), kWindow, false);
  hit.ScoreBefore = BufferWindowScore(HitInBuffer, kWindow, true);
  FarPtr p = HitInBuffer;
  for (int i = 0; i < kContextBytes; ++i) {
    hit.Context.push_back(static_cast<char>(BufferByte(p)));
    StepForward(p);
  }
  RecordRegion region = RecordRegion::Low;
  switch (CurrentRegion) {
    case RegionLow:
      hit.Segment = HitAddress.Segment;
      hit.Offset = HitAddress.Offset;
      hit.Address = LinearOf(HitAddress);
      break;
    case RegionXms:
      region = RecordRegion::Xms;
      hit.Handle = XmsBlockTable[XmsIndex].Handle;
      hit.Address = XmsHitLinear;
      break;
    default:
      region = RecordRegion::Ems;
      hit.Handle = EmsHandleTable[EmsIndex].Handle;
      hit.Page = EmsHitPage;
      hit.Offset = EmsHitOffset;
      hit.Address = EmsPhysical(hit.Handle, hit.Page, hit.Offset);
      break;
  }
  hit.Region = std::string(RegionName(region));
  SaveExtent extent = MeasureSaveAtHit();
  hit.Saves = extent.Saves;
  if (extent.Saves) {
    switch (region) {
      case RecordRegion::Low:
        hit.TopSegment = extent.TopLow.Segment;
        hit.TopOffset = extent.TopLow.Offset;
        hit.TopAddress = LinearOf(extent.TopLow);
        break;
      case RecordRegion::Xms: hit.TopAddress = extent.TopXms; break;
      case RecordRegion::Ems:
        hit.TopPage = extent.TopPage;
        hit.TopOffset = extent.TopOffset;
        hit.TopAddress = EmsPhysical(hit.Handle, hit.TopPage, hit.TopOffset);
        break;
    }
    hit.TextLength = extent.TextBytes;
    hit.RecordLength = RecordHeaderLength(region) + extent.TextBytes;
  }
  (*g_sink)(hit);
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

std::string PlacePerson(const ListedHit& hit, std::uint16_t segment, std::uint16_t page, std::uint16_t offset,
                        const std::optional<std::uint64_t>& address) {
  std::string at = address ? Hex(*address, 8) : std::string("--------");
  if (hit.Region == "low") return at + " " + Hex(segment, 4) + ":" + Hex(offset, 4);
  if (hit.Region == "xms") return at + " handle " + Hex(hit.Handle, 4);
  return at + " handle " + Hex(hit.Handle, 2) + " page " + Hex(page, 3) + " offset " + Hex(offset, 4);
}

}  // namespace

int ListHits(const HitSink& sink) {
  g_sink = &sink;
  SetHitReport(ReportHit);
  int code = 0;
  try {
    code = RunProgram(PilkProgram);
  } catch (...) {
    SetHitReport(nullptr);
    g_sink = nullptr;
    throw;
  }
  SetHitReport(nullptr);
  g_sink = nullptr;
  return code;
}

int PrintHitListing(bool json) {
  struct StopListing {};
  std::size_t listed = 0;
  int writeError = 0;
  try {
    const int code = ListHits([&](const ListedHit& hit) {
      const std::string line = (json ? HitJson(hit) : HitLine(hit)) + "\n";
      ++listed;
      writeError = WriteStandardOutput(line);
      if (writeError != 0) throw StopListing{};
    });
    if (code != 0) return code;
    return listed > 0 ? 0 : 1;
  } catch (const StopListing&) {
    // The program did not end by itself: it gives back what it holds.
    RunExitChain();
    if (writeError == EPIPE) return 0;
    std::fprintf(stderr, "pilk: cannot write the listing to standard output: %s\n", std::strerror(writeError));
    return 2;
  }
}

std::string HitJson(const ListedHit& hit) {
  nlohmann::ordered_json j;
  j["region"] = hit.Region;
  j["address"] = HexOrNull(hit.Address);
  if (hit.Region == "low") {
    j["segment"] = Hex(hit.Segment, 4);
    j["offset"] = Hex(hit.Offset, 4);
  } else if (hit.Region == "xms") {
    j["handle"] = Hex(hit.Handle, 4);
  } else {
    j["handle"] = Hex(hit.Handle, 2);
    j["page"] = Hex(hit.Page, 3);
    j["offset"] = Hex(hit.Offset, 4);
  }
  j["title"] = hit.Title;
  j["score_before"] = hit.ScoreBefore;
  j["score_after"] = hit.ScoreAfter;
  j["context"] = BytesAsCodePoints(hit.Context);
  if (hit.Saves) {
    nlohmann::ordered_json top;
    top["address"] = HexOrNull(hit.TopAddress);
    if (hit.Region == "low") {
      top["segment"] = Hex(hit.TopSegment, 4);
      top["offset"] = Hex(hit.TopOffset, 4);
    } else if (hit.Region == "ems") {
      top["page"] = Hex(hit.TopPage, 3);
      top["offset"] = Hex(hit.TopOffset, 4);
    }
    j["top"] = top;
  } else {
    j["top"] = nullptr;
  }
  j["text_length"] = hit.TextLength;
  j["record_length"] = hit.RecordLength;
  return j.dump(-1, ' ', true);
}

std::string HitLine(const ListedHit& hit) {
  std::string line = hit.Region + " " + PlacePerson(hit, hit.Segment, hit.Page, hit.Offset, hit.Address);
  line += "  scores " + std::to_string(hit.ScoreBefore) + "/" + std::to_string(hit.ScoreAfter);
  if (hit.Saves) {
    line += "  y saves " + std::to_string(hit.RecordLength) + " bytes from " +
            PlacePerson(hit, hit.TopSegment, hit.TopPage, hit.TopOffset, hit.TopAddress);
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
