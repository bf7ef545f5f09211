// The listing of hits against the dialogue: the same hits in the same order
// with the same addresses, and the length a y would save there equal to the
// record a real y writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/hit_listing.h"
#include "host/recovery_records.h"
#include "machines/demo/demo_machine.h"
#include "machines/machines.h"
#include "platform/command_line.h"
#include "platform/keyboard.h"
#include "platform/platform_state.h"
#include "program/scoring/text_scoring.h"
#include "support/byte_span.h"
#include "support/memory_fixture.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/screen_rows.h"

namespace {

using memory_fixture::Fill;
using memory_fixture::kExtendedStart;
using pilk::ListedHit;
using pilk_test::Span;
using pilk_test::WorkFolder;
using testing_machine::Put;
using testing_run::RunHere;

const pilk::MachineDesc& Demo() {
  static const pilk::MachineDesc machine = pilk::DemoMachine(kProgramDataBytes);
  return machine;
}

struct Listing {
  int ExitCode = -1;
  std::vector<ListedHit> Hits;
};

Listing ListHere(const pilk::MachineDesc& machine, const std::string& tail) {
  PlatformReset();
  pilk::InstallMachine(machine);
  KeyboardSetScript("");
  SetCommandTail(tail);
  Listing listing;
  listing.ExitCode = pilk::ListHits([&](const ListedHit& hit) { listing.Hits.push_back(hit); });
  return listing;
}

// For every listed hit k: the dialogue, after k refusals, asks about it
// with the same title, and a y there writes a record of the listed length
// whose header names the listed top; after as many refusals as hits the
// search ends without another question.
void ExpectListingMatchesDialogue(const pilk::MachineDesc& machine, const std::string& tail) {
  WorkFolder folder;
  Listing listing = ListHere(machine, tail);
  EXPECT_EQ(listing.ExitCode, 0);
  EXPECT_EQ(BellCount(), 0) << "the listing asks nothing";
  const std::size_t n = listing.Hits.size();
  for (std::size_t k = 0; k <= n; ++k) {
    SCOPED_TRACE("hit " + std::to_string(k + 1) + " of " + std::to_string(n));
    std::filesystem::remove("PIL.K");
    auto asked = RunHere(machine, tail, std::string(k, 'n'));
    if (k == n) {
      EXPECT_EQ(asked.ExitCode, 0) << "no further question";
      EXPECT_EQ(BellCount(), static_cast<int>(n));
      break;
    }
    const ListedHit& hit = listing.Hits[k];
    EXPECT_EQ(asked.ExitCode, 255) << "the script ends at the question";
    EXPECT_NE(pilk_test::DumpRow(asked.Screen, 14).find(hit.Title), std::string::npos)
        << pilk_test::DumpRow(asked.Screen, 14) << " / " << hit.Title;
    // After a save the search goes on in the next region, where the
    // script's end ends the run at the next question.
    auto saved = RunHere(machine, tail, std::string(k, 'n') + "y");
    if (!hit.Saves) {
      EXPECT_FALSE(saved.RecoveryExists);
      EXPECT_EQ(hit.RecordLength, 0u);
      continue;
    }
    EXPECT_EQ(saved.Recovery.size(), hit.RecordLength);
    pilk::RecoveryFileContents records = pilk::ParseRecoveryFile(Span(saved.Recovery));
    ASSERT_EQ(records.Records.size(), 1u);
    const pilk::RecoveryRecord& r = records.Records[0];
    EXPECT_EQ(r.TextLength, hit.TextLength);
    EXPECT_EQ(std::string(pilk::RegionName(r.Region)), hit.Region);
    if (hit.Region == "low") {
      EXPECT_EQ(r.Segment, hit.Top.Segment);
      EXPECT_EQ(r.Offset, hit.Top.Offset);
    } else if (hit.Region == "xms") {
      EXPECT_EQ(r.Handle, hit.Handle);
      ASSERT_TRUE(hit.Top.Address.has_value());
      EXPECT_EQ(r.Address, *hit.Top.Address & 0xFFFFFFF);
    } else {
      EXPECT_EQ(r.Handle, hit.Handle & 0xFF);
      EXPECT_EQ(r.Page, hit.Top.Page & 0xFFF);
      EXPECT_EQ(r.Offset, hit.Top.Offset);
    }
  }
}

TEST(HitListing, TheDemoGivesTheHistoryAndThenTheLetter) {
  WorkFolder folder;
  Listing listing = ListHere(Demo(), pilk::demo::LetterPhrase);
  EXPECT_EQ(listing.ExitCode, 0);
  EXPECT_FALSE(std::filesystem::exists("PIL.K")) << "the listing writes no record";
  ASSERT_EQ(listing.Hits.size(), 2u);
  const ListedHit& history = listing.Hits[0];
  const ListedHit& letter = listing.Hits[1];
  EXPECT_EQ(history.Region, "low");
  EXPECT_EQ(letter.Region, "low");
  // The history's entries hold the phrase in a line typed at the prompt.
  ASSERT_TRUE(history.At.Address.has_value());
  EXPECT_GE(*history.At.Address, pilk::demo::HistoryLinear);
  EXPECT_LT(*history.At.Address, pilk::demo::HistoryLinear + pilk::demo::HistoryText().size());
  EXPECT_EQ(*history.At.Address, history.At.Segment * 16u + history.At.Offset);
  // The letter's phrase, where the letter holds it.
  const std::size_t inLetter = pilk::demo::Letter().find(pilk::demo::LetterPhrase);
  ASSERT_TRUE(letter.At.Address.has_value());
  EXPECT_EQ(*letter.At.Address, pilk::demo::LetterLinear + inLetter);
  EXPECT_EQ(letter.Title, " Found at: 6230E = 53C6:E6AE h ");
  EXPECT_EQ(letter.Context.substr(0, 17), pilk::demo::LetterPhrase);
  EXPECT_EQ(letter.Context.size(), 160u);
  EXPECT_TRUE(letter.ScoreBefore > PlausibleLimit || letter.ScoreAfter > PlausibleLimit);
  // A y there saves the whole letter from its top.
  ASSERT_TRUE(letter.Saves);
  ASSERT_TRUE(letter.Top.Address.has_value());
  EXPECT_LE(*letter.Top.Address, pilk::demo::LetterLinear);
  EXPECT_GE(letter.TextLength, pilk::demo::Letter().size());
}

TEST(HitListing, MatchesTheDialogueOnTheDemo) { ExpectListingMatchesDialogue(Demo(), pilk::demo::LetterPhrase); }

TEST(HitListing, MatchesTheDialogueInAllThreeRegionsOfTheDemo) {
  Listing listing = ListHere(Demo(), pilk::demo::SharedPhrase);
  ASSERT_EQ(listing.Hits.size(), 3u);
  EXPECT_EQ(listing.Hits[0].Region, "low");
  EXPECT_EQ(listing.Hits[1].Region, "xms");
  EXPECT_EQ(listing.Hits[2].Region, "ems");
  EXPECT_EQ(*listing.Hits[1].At.Address,
            pilk::demo::MailLinear + pilk::demo::MailText().find(pilk::demo::SharedPhrase));
  ExpectListingMatchesDialogue(Demo(), pilk::demo::SharedPhrase);
}

// Conventional memory, an XMS block and free XMS memory, an EMS handle and
// free EMS pages, each with hits: two in one chunk, hits across a chunk's
// end and a page's end, a text up to a region's last byte; and copies the
// dialogue passes over (followed by a zero byte, among bytes that are no
// text).
pilk::MachineDesc ManyHitsMachine() {
  const std::string text = "We sailed at dawn and saw the harbour light fade behind us as the wind rose.\r\n";
  const std::string twice = text + "Later, the harbour light was only a spark.\r\n";
  constexpr std::uint32_t kEmsPages = 0x210000;
  auto image = memory_fixture::ImageWithExtended(1024 + 8 * 16);
  Fill(image, 0x1000, 0x9F000 - 0x1000, 0x04);
  Fill(image, kExtendedStart, image.size() - kExtendedStart, 0x04);
  Put(image, 0x20000, twice);
  Put(image, 0x40000 - 30, text);                               // across a chunk's end
  Put(image, 0x50000, std::string("the harbour light\0", 18));  // followed by a zero byte
  Put(image, 0x60000, "the harbour light");                     // no text around it
  Put(image, 0x9F000 - text.size(), text);                      // up to the last byte searched below
  Put(image, kExtendedStart + 0x3FFC - 40, twice);              // across the XMS block's first chunk end
  Put(image, kExtendedStart + 0x40000 - text.size(), text);     // the block's last bytes
  Put(image, 0x190000, text);                                   // free XMS memory
  Put(image, kEmsPages + 16384 + 16000, twice);                 // handle 3, page 1 into page 2
  Put(image, kEmsPages + 4 * 16384 - text.size(), text);        // the handle's last bytes
  Put(image, kEmsPages + 5 * 16384 + 100, text);                // free EMS pages
  pilk::MachineDesc m = memory_fixture::XmsMachine(image, {{0x2A40, kExtendedStart, 256, 0, "editor"}});
  m.ExtendedEnd = kEmsPages;
  memory_fixture::AddEms(m, {{0, {}, "system"}, {3, memory_fixture::Pages(kEmsPages, 0, 4), "editor"}},
                         memory_fixture::Pages(kEmsPages, 4, 4));
  return m;
}

TEST(HitListing, MatchesTheDialogueOneForOneWithManyHitsInEachRegion) {
  Listing listing = ListHere(ManyHitsMachine(), "harbour light");
  int low = 0, xms = 0, ems = 0;
  for (const ListedHit& hit : listing.Hits) {
    low += hit.Region == "low";
    xms += hit.Region == "xms";
    ems += hit.Region == "ems";
    ASSERT_TRUE(hit.At.Address.has_value());
    EXPECT_NE(*hit.At.Address, 0x50004u) << "followed by a zero byte: passed over";
    EXPECT_NE(*hit.At.Address, 0x60004u) << "no text around it: passed over";
  }
  EXPECT_GE(low, 3);
  EXPECT_GE(xms, 3);
  EXPECT_GE(ems, 3);
  // The EMS hits carry the physical address of their byte.
  for (const ListedHit& hit : listing.Hits) {
    if (hit.Region != "ems" || hit.Handle != 3) continue;
    EXPECT_EQ(*hit.At.Address, 0x210000u + hit.At.Page * 16384u + hit.At.Offset);
  }
  ExpectListingMatchesDialogue(ManyHitsMachine(), "harbour light");
}

TEST(HitListing, AnAbsentPhraseListsNothing) {
  WorkFolder folder;
  Listing listing = ListHere(Demo(), "no such phrase anywhere");
  EXPECT_EQ(listing.ExitCode, 0);
  EXPECT_TRUE(listing.Hits.empty());
}

TEST(HitListing, JsonCarriesEveryByteSafely) {
  ListedHit hit;
  hit.Region = "ems";
  hit.At.Address = 0x12345678;
  hit.Handle = 4;
  hit.At.Page = 2;
  hit.At.Offset = 0x3DB8;
  hit.Title = " At Page: 002, Offset: 3DB8 h ";
  hit.ScoreBefore = 2000;
  hit.ScoreAfter = 3000;
  for (int b = 0; b < 160; ++b) hit.Context.push_back(static_cast<char>(b < 128 ? b : 0x80 + (b * 7) % 128));
  hit.Context[10] = '"';
  hit.Context[11] = '\\';
  hit.Saves = true;
  hit.Top.Address = 0x12345600;
  hit.Top.Page = 2;
  hit.Top.Offset = 0x3D00;
  hit.TextLength = 500;
  hit.RecordLength = 582;
  std::string line = pilk::HitJson(hit);
  for (char c : line) {
    auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << int{b} << " in " << line;
  }
  nlohmann::json j = nlohmann::json::parse(line);
  EXPECT_EQ(j["region"], "ems");
  EXPECT_EQ(j["address"], "12345678");
  EXPECT_EQ(j["handle"], "04");
  EXPECT_EQ(j["page"], "002");
  EXPECT_EQ(j["offset"], "3DB8");
  EXPECT_EQ(j["score_before"], 2000);
  EXPECT_EQ(j["score_after"], 3000);
  EXPECT_EQ(j["top"]["address"], "12345600");
  EXPECT_EQ(j["top"]["page"], "002");
  EXPECT_EQ(j["top"]["offset"], "3D00");
  EXPECT_EQ(j["text_length"], 500);
  EXPECT_EQ(j["record_length"], 582);
  // The context: one code point per byte.
  std::u32string points;
  std::string context = j["context"];
  for (std::size_t i = 0; i < context.size();) {
    pilk::Utf8Step step = pilk::DecodeUtf8(context, i);
    points.push_back(step.Code);
    i += step.Length;
  }
  ASSERT_EQ(points.size(), 160u);
  for (std::size_t i = 0; i < 160; ++i) EXPECT_EQ(points[i], static_cast<unsigned char>(hit.Context[i])) << i;
  hit.At.Address.reset();
  hit.Saves = false;
  j = nlohmann::json::parse(pilk::HitJson(hit));
  EXPECT_TRUE(j["address"].is_null());
  EXPECT_TRUE(j["top"].is_null());
}

TEST(HitListing, TheLineForAPersonIsPrintableAscii) {
  WorkFolder folder;
  Listing listing = ListHere(Demo(), pilk::demo::SharedPhrase);
  ASSERT_EQ(listing.Hits.size(), 3u);
  const std::string want[] = {"low ", "xms ", "ems "};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string line = pilk::HitLine(listing.Hits[i]);
    EXPECT_EQ(line.rfind(want[i], 0), 0u) << line;
    EXPECT_NE(line.find("y saves " + std::to_string(listing.Hits[i].RecordLength) + " bytes"), std::string::npos);
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

}  // namespace
