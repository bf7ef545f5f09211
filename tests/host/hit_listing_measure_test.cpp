// The listing's figures where many hits share their texts: long stretches
// of zero bytes (which score as text) with the phrase every hundred bytes
// or so, in conventional memory through the program's own data, in an XMS
// block and in free XMS memory, in an EMS handle across its pages (there the phrase every 23 bytes); the
// texts end at narrow stretches of low-scoring bytes, farther apart than a
// chunk, so that a save's end test skips some of those ends for some hits
// (the first bytes after each refill of its buffer are never tested). For a
// sample of hits, what a y there really writes into PIL.K, through
// `pilk --keys`, is what the listing says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/hit_listing.h"
#include "host/recovery_records.h"
#include "host/script_keys.h"
#include "machines/machines.h"
#include "platform/command_line.h"
#include "platform/keyboard.h"
#include "platform/platform_state.h"
#include "program/scoring/text_stretches.h"
#include "support/memory_fixture.h"
#include "support/pilk_binary.h"
#include "support/program_data.h"
#include "support/temp_folder.h"
#include "support/test_machine.h"

namespace {

using memory_fixture::kExtendedStart;
using nlohmann::json;

constexpr const char* kPhrase = "harbour light";
constexpr std::uint32_t kEmsBase = 0x160000;  // the EMS pages, after 320 KB of extended memory

// Zero bytes from first up to end, the phrase (and a byte that keeps it off
// a zero) every `every` bytes, and every `endEvery` bytes six bytes of
// score 5: the windows that hold all six score 430, the end of a text.
void Sow(std::vector<std::uint8_t>& image, std::size_t first, std::size_t end, std::size_t every, std::size_t endEvery,
         const std::string& phrase = kPhrase) {
  const std::string hit = phrase + "!";
  for (std::size_t at = first; at + hit.size() <= end; at += every) {
    std::copy(hit.begin(), hit.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (std::size_t at = first + endEvery; at + 6 <= end; at += endEvery) {
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 6, std::uint8_t{0x80});
  }
}

pilk::MachineDesc SharedTextsMachine() {
  auto image = memory_fixture::ImageWithExtended(320 + 8 * 16);
  Sow(image, 0x1000, 0x9F000, 97, 23011);
  Sow(image, kExtendedStart, kEmsBase, 89, 17389);
  Sow(image, kEmsBase, image.size(), 23, 19997);
  pilk::MachineDesc m = memory_fixture::XmsMachine(image, {{0x2A40, kExtendedStart, 192, 0, "editor"}});
  m.Name = "shared texts";
  m.ExtendedEnd = kEmsBase;
  memory_fixture::AddEms(m, {{0, {}, "system"}, {3, memory_fixture::Pages(kEmsBase, 0, 6), "editor"}},
                         memory_fixture::Pages(kEmsBase, 6, 2));
  m.ProgramDataSegment = 0x3000;  // read live: the texts run through it
  return m;
}

// A one-letter phrase (the XMS walk's chunks then lie a whole chunk apart)
// in conventional memory only, up to 1,023 KB, the A20 line off: the hits
// go on past the region's top up to the last real-mode address, where the
// bytes above 1 MB are those at the bottom, the program's own data among
// them.
pilk::MachineDesc HighLowMachine() {
  auto image = testing_machine::BlankImage(0x110000, 1023);
  Sow(image, 0x1000, image.size(), 211, 20011, "q");
  pilk::MachineDesc m = testing_machine::LowOnlyMachine(image);
  m.Name = "high low";
  m.ProgramDataSegment = 0x0800;  // shows through at 0x108000
  return m;
}

// The same letter in a few XMS blocks and EMS handles, each smaller than a
// chunk or a few chunks long, one of them ending on a text.
pilk::MachineDesc SmallRegionsMachine() {
  auto image = memory_fixture::ImageWithExtended(256 + 8 * 16);
  Sow(image, 0x1000, 0x9F000, 307, 9001, "q");
  Sow(image, kExtendedStart, kExtendedStart + 0x40000, 13, 7001, "q");
  Sow(image, kExtendedStart + 0x40000, image.size(), 17, 33001, "q");
  pilk::MachineDesc m = memory_fixture::XmsMachine(image, {{0x2A40, kExtendedStart, 8, 0, "a"},
                                                           {0x2A41, kExtendedStart + 0x2000, 40, 0, "b"},
                                                           {0x2A43, kExtendedStart + 0xE000, 1, 0, "c"}});
  m.Name = "small regions";
  m.ExtendedEnd = kExtendedStart + 0x40000;
  const std::uint64_t pages = kExtendedStart + 0x40000;
  memory_fixture::AddEms(m,
                         {{0, {}, "system"},
                          {1, memory_fixture::Pages(pages, 0, 1), "one page"},
                          {2, memory_fixture::Pages(pages, 1, 4), "four pages"}},
                         memory_fixture::Pages(pages, 5, 3));
  return m;
}

// Six bytes of score 5 at `at`: the end of a text.
void PutEnd(std::vector<std::uint8_t>& image, std::size_t at) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 6, std::uint8_t{0x80});
}

// Texts through the program's own data, read live: its copy of the chunk
// searched last holds the memory above it, ends of texts among it, so the
// walk down from each hit stops at another place inside it. One end is
// copied there from near the chunk's start, low in the data, for every hit
// below it; another comes in at the chunk's end, above where the walks of
// the hits before stopped. The A20 line off and no XMS driver,
// the hits above 1 MB meet the same bytes again, the data showing through.
pilk::MachineDesc OwnDataMachine() {
  auto image = testing_machine::BlankImage(0x110000, 640);
  Sow(image, 0x6200, 0xA0000, 97, 23011);
  PutEnd(image, 0x9000);
  PutEnd(image, 0x9000 + ScanChunkSize - 0x600);
  pilk::MachineDesc m = testing_machine::LowOnlyMachine(image);
  m.Name = "own data";
  m.ProgramDataSegment = 0x0100;  // 0x1000 up to 0x6100, and again 1 MB higher
  return m;
}

// In an EMS handle, the first save of a text runs past an end that the
// first bytes after a refill of its buffer hide from its end test; the
// saves at the next hits, whose buffers are refilled elsewhere, stop there.
pilk::MachineDesc PassedEndMachine() {
  auto image = memory_fixture::ImageWithExtended(64 + 4 * 16);
  const std::size_t pages = kExtendedStart + 0x10000;
  // Hits up to 39,900, an end at 39,990, then the first hit of the next
  // text at 40,100, in a chunk searched from 39,901 on: its save's buffer
  // is refilled at 56,281, which hides the end at 56,279.
  Sow(image, pages, pages + 39914, 100, 1 << 20);
  PutEnd(image, pages + 39990);
  Sow(image, pages + 40100, pages + 0x10000, 23, 1 << 20);
  PutEnd(image, pages + 56279);
  pilk::MachineDesc m = memory_fixture::XmsMachine(image, {});
  m.Name = "passed end";
  m.XmsPresent = false;
  memory_fixture::AddEms(m, {{0, {}, "system"}, {1, memory_fixture::Pages(pages, 0, 4), "editor"}}, {});
  return m;
}

struct Listing {
  int ExitCode = -1;
  std::vector<std::string> Lines;  // each hit as JSON
};

Listing ListHere(const pilk::MachineDesc& machine, const std::string& tail, bool everyByte) {
  PlatformReset();
  pilk::InstallMachine(machine);
  KeyboardSetScript("");
  SetCommandTail(tail);
  MeasureEveryByte = everyByte;
  Listing listing;
  listing.ExitCode = pilk::ListHits([&](const pilk::ListedHit& hit) { listing.Lines.push_back(pilk::HitJson(hit)); });
  MeasureEveryByte = false;
  return listing;
}

// Every figure of every hit as the save's own loops give them byte for
// byte, in every region.
TEST(HitListingMeasure, SkippingKnownTextGivesTheFiguresOfTheFullMeasure) {
  const struct {
    const char* Name;
    pilk::MachineDesc Machine;
    const char* Tail;
    std::size_t Hits;  // at least
  } cases[] = {
      {"shared texts", SharedTextsMachine(), "harbour light", 10000},
      {"high low", HighLowMachine(), "q", 4000},
      {"small regions", SmallRegionsMachine(), "q", 10000},
      {"own data", OwnDataMachine(), "harbour light", 5000},
      {"passed end", PassedEndMachine(), "harbour light", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Listing full = ListHere(c.Machine, c.Tail, true);
    const Listing skipping = ListHere(c.Machine, c.Tail, false);
    EXPECT_EQ(skipping.ExitCode, full.ExitCode);
    ASSERT_GE(full.Lines.size(), c.Hits);
    ASSERT_EQ(skipping.Lines.size(), full.Lines.size());
    int differences = 0;
    for (std::size_t k = 0; k < full.Lines.size() && differences < 5; ++k) {
      if (skipping.Lines[k] == full.Lines[k]) continue;
      ++differences;
      ADD_FAILURE() << "hit " << k + 1 << "\n  skipping: " << skipping.Lines[k] << "\n  full:     " << full.Lines[k];
    }
  }
}

std::uint64_t Hex(const json& value) { return std::stoull(value.get<std::string>(), nullptr, 16); }

TEST(HitListingMeasure, WhatAYSavesAtHitsThatShareTheirTexts) {
  pilk_test::TempFolder folder("listing-measure");
  const std::string snapshot = pilk::ExportMachine(SharedTextsMachine(), folder.File("machine"), kProgramDataBytes);
  const pilk_test::Outcome listed =
      pilk_test::RunPilk(folder.Path(), {"--list-hits", "--format", "json", "--machine", snapshot, "harbour", "light"});
  ASSERT_EQ(listed.Code, 0) << listed.Err;
  std::vector<json> hits;
  std::istringstream lines(listed.Out);
  for (std::string line; std::getline(lines, line);) hits.push_back(json::parse(line));
  ASSERT_GT(hits.size(), 5000u);

  // The hits to check: the first and the last of each region and each one
  // whose record is not that of the hit before (a text's first hit, and
  // those whose save runs past an end that the others stop at), some two
  // hundred in all; of a region's first 40 hits every one.
  std::vector<std::size_t> changed;
  std::set<std::size_t> sample;
  std::map<std::string, int> endsPassed;
  for (const char* region : {"low", "xms", "ems"}) {
    std::vector<std::size_t> in;
    for (std::size_t k = 0; k < hits.size(); ++k)
      if (hits[k]["region"] == region) in.push_back(k);
    ASSERT_GT(in.size(), 1000u) << region;
    sample.insert(in.front());
    sample.insert(in.back());
    for (std::size_t j = 0; j < 40; ++j) sample.insert(in[j]);
    for (std::size_t j = 1; j < in.size(); ++j) {
      const json& a = hits[in[j - 1]];
      const json& b = hits[in[j]];
      if (a["top"] == b["top"] && a["record_length"] == b["record_length"]) continue;
      changed.push_back(in[j]);
      // The same top and a longer record: this save runs past the end at
      // which its neighbour's stops.
      if (a["top"] == b["top"]) ++endsPassed[region];
    }
  }
  // Only the buffered loops of XMS and EMS pass over ends.
  EXPECT_GT(endsPassed["xms"], 0) << "no XMS save runs past a text's end";
  EXPECT_GT(endsPassed["ems"], 0) << "no EMS save runs past a text's end";
  const std::size_t step = std::max<std::size_t>(1, changed.size() / 150);
  for (std::size_t j = 0; j < changed.size(); j += step) sample.insert(changed[j]);

  for (std::size_t k : sample) {
    const json& hit = hits[k];
    SCOPED_TRACE("hit " + std::to_string(k + 1) + ": " + hit.dump());
    const std::filesystem::path run = folder.Path() / ("y" + std::to_string(k));
    std::filesystem::create_directory(run);
    const pilk_test::Outcome saved =
        pilk_test::RunPilk(run, {"--keys", std::string(k, 'n') + "y", "--machine", snapshot, "harbour", "light"});
    // After the save the search goes on in the next region, where the
    // script's end ends the run at the first question; EMS is the last.
    EXPECT_EQ(saved.Code, hit["region"] == "ems" ? 0 : 255) << saved.Err;
    const std::string file = pilk_test::ReadFile(run / "PIL.K");
    ASSERT_EQ(file.size(), hit["record_length"].get<std::uint64_t>());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    const pilk::RecoveryFileContents records = pilk::ParseRecoveryFile(bytes);
    ASSERT_EQ(records.Records.size(), 1u);
    const pilk::RecoveryRecord& r = records.Records[0];
    EXPECT_EQ(r.TextLength, hit["text_length"].get<std::uint64_t>());
    EXPECT_EQ(pilk::RegionName(r.Region), hit["region"].get<std::string>());
    const json& top = hit["top"];
    if (hit["region"] == "low") {
      EXPECT_EQ(r.Segment, Hex(top["segment"]));
      EXPECT_EQ(r.Offset, Hex(top["offset"]));
    } else if (hit["region"] == "xms") {
      EXPECT_EQ(r.Handle, Hex(hit["handle"]));
      EXPECT_EQ(r.Address, Hex(top["address"]) & 0xFFFFFFF);
    } else {
      EXPECT_EQ(r.Handle, Hex(hit["handle"]));
      EXPECT_EQ(r.Page, Hex(top["page"]));
      EXPECT_EQ(r.Offset, Hex(top["offset"]));
    }
    std::filesystem::remove_all(run);
  }
}

}  // namespace
