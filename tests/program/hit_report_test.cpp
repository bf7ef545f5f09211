// The dialogue's report of hits to a listing: a record per hit, filled by
// the program, and the report's answer, which goes on with the search or
// ends the program at that hit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/script_keys.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process.h"
#include "platform/real_mode.h"
#include "program/driver/ems_pass.h"
#include "program/driver/hit_dialogue.h"
#include "program/driver/hit_record.h"
#include "program/driver/search_loop.h"
#include "program/driver/startup.h"
#include "program/driver/xms_pass.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"
#include "support/test_machine.h"

namespace {

using memory_fixture::kExtendedStart;

const std::string kLetter = "We sailed at dawn and saw the harbour light fade behind us as the wind rose.\r\n";

// The letter in conventional memory, in an XMS block and in an EMS handle,
// three times in each, among bytes of score 5.
pilk::MachineDesc LettersMachine() {
  constexpr std::uint32_t kEmsPages = 0x150000;
  auto image = memory_fixture::ImageWithExtended(256 + 4 * 16);
  memory_fixture::Fill(image, 0x1000, 0x9F000 - 0x1000, 0x04);
  memory_fixture::Fill(image, kExtendedStart, image.size() - kExtendedStart, 0x04);
  for (std::size_t at : {0x20000u, 0x30000u, 0x40000u, kExtendedStart + 0x1000u, kExtendedStart + 0x9000u,
                         kExtendedStart + 0x20000u, kEmsPages + 0x100u, kEmsPages + 0x5000u, kEmsPages + 0xC000u}) {
    testing_machine::Put(image, at, kLetter);
  }
  pilk::MachineDesc m = memory_fixture::XmsMachine(image, {{0x2A40, kExtendedStart, 192, 0, "editor"}});
  m.ExtendedEnd = kEmsPages;
  memory_fixture::AddEms(m, {{0, {}, "system"}, {3, memory_fixture::Pages(kEmsPages, 0, 4), "editor"}}, {});
  return m;
}

std::vector<HitRecord> reported;
std::size_t stopAt = 0;  // the report that says stop (0: none)
int earlierHandlerRuns = 0;

bool Report(const HitRecord& hit) {
  reported.push_back(hit);
  return reported.size() != stopAt;
}

void EarlierHandler() { ++earlierHandlerRuns; }

// Runs the program with the report set and a handler registered before it.
int RunReporting(const pilk::MachineDesc& machine, std::size_t stop) {
  PlatformReset();
  pilk::InstallMachine(machine);
  KeyboardSetScript("");
  SetCommandTail("harbour light");
  reported.clear();
  stopAt = stop;
  earlierHandlerRuns = 0;
  SetExitHandler(CodeAddressOf(EarlierHandler));
  SetHitReport(Report);
  const int code = RunProgram(PilkProgram);
  SetHitReport(nullptr);
  return code;
}

// Two records field by field (their padding bytes are no part of them).
bool SamePlace(const HitPlace& a, const HitPlace& b) {
  return a.Linear == b.Linear && a.Segment == b.Segment && a.Offset == b.Offset && a.Page == b.Page;
}
bool SameRecord(const HitRecord& a, const HitRecord& b) {
  return a.Region == b.Region && a.Handle == b.Handle && SamePlace(a.At, b.At) &&
         std::memcmp(a.Title, b.Title, sizeof a.Title) == 0 && a.TitleLength == b.TitleLength &&
         a.ScoreBefore == b.ScoreBefore && a.ScoreAfter == b.ScoreAfter &&
         std::memcmp(a.Context, b.Context, sizeof a.Context) == 0 && a.Saves == b.Saves && SamePlace(a.Top, b.Top) &&
         a.TextLength == b.TextLength && a.RecordLength == b.RecordLength;
}

TEST(HitReport, TheSearchGoesOnAfterEveryHitUntilTheReportSaysStop) {
  const pilk::MachineDesc machine = LettersMachine();
  ASSERT_EQ(RunReporting(machine, 0), 0);
  const std::vector<HitRecord> all = reported;
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(earlierHandlerRuns, 1);
  for (std::size_t stop : {1u, 4u, 8u}) {
    SCOPED_TRACE("stop at " + std::to_string(stop));
    // The program ends at that hit, as at its normal end: the exit
    // handlers run once (releasing what it reserved), the code is 0, and no
    // later hit is reported.
    EXPECT_EQ(RunReporting(machine, stop), 0);
    EXPECT_EQ(reported.size(), stop);
    EXPECT_EQ(earlierHandlerRuns, 1);
    EXPECT_EQ(GetExitHandler(), FarProc{});
    for (std::size_t k = 0; k < reported.size(); ++k) {
      EXPECT_TRUE(SameRecord(reported[k], all[k])) << "hit " << k + 1;
    }
  }
  // The records: region, place, title, context, and a save of the whole
  // letter with five bytes of score 5 on either side (the windows that
  // hold five of them and five of the letter still score 525).
  const HitRegion regions[] = {HitInLow, HitInLow, HitInLow, HitInXms, HitInXms,
                               HitInXms, HitInEms, HitInEms, HitInEms};
  const std::size_t fromTop = kLetter.find("harbour light") + 5;  // the phrase's place from the top
  for (std::size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE("hit " + std::to_string(k + 1));
    const HitRecord& hit = all[k];
    EXPECT_EQ(hit.Region, regions[k]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hit.Context), 13), "harbour light");
    EXPECT_NE(std::string(hit.Title, hit.TitleLength).find(hit.Region == HitInEms ? " At Page: " : " Found at: "),
              std::string::npos);
    EXPECT_TRUE(hit.Saves);
    EXPECT_EQ(hit.TextLength, kLetter.size() + 10);
    EXPECT_EQ(hit.RecordLength, (hit.Region == HitInLow ? 59u : hit.Region == HitInXms ? 74u : 82u) + hit.TextLength);
    if (hit.Region == HitInEms) {
      EXPECT_EQ(hit.Handle, 3);
      EXPECT_EQ(std::uint32_t{hit.At.Page} * 0x4000 + hit.At.Offset - fromTop,
                std::uint32_t{hit.Top.Page} * 0x4000 + hit.Top.Offset);
    } else {
      EXPECT_EQ(hit.At.Linear - fromTop, hit.Top.Linear);
      if (hit.Region == HitInXms) {
        EXPECT_EQ(hit.Handle, 0x2A40);
      } else {
        EXPECT_EQ(hit.Top.Linear, hit.Top.Segment * 16u + hit.Top.Offset);
      }
    }
  }
}

// The letter in a run of zero bytes (text by their score) in each region:
// in XMS inside the hit's chunk, which ends among other bytes (the walk
// reads them into SeekTail); in EMS across chunk ends, which the walk back
// and the measure cross. The program's own data in conventional memory.
pilk::MachineDesc ZeroRunsMachine() {
  constexpr std::uint32_t kEmsPages = 0x150000;
  auto image = memory_fixture::ImageWithExtended(256 + 4 * 16);
  memory_fixture::Fill(image, 0x1000, 0x9F000 - 0x1000, 0x04);
  memory_fixture::Fill(image, kExtendedStart, image.size() - kExtendedStart, 0x04);
  const struct {
    std::size_t At;
    std::size_t Length;
  } runs[] = {{0x18000, 0xC000}, {kExtendedStart + 0x8800, 0x1800}, {kEmsPages + 0x2000, 0xC000}};
  for (const auto& run : runs) {
    memory_fixture::Fill(image, run.At, run.Length, 0);
    testing_machine::Put(image, run.At + 0x800, kLetter);
  }
  pilk::MachineDesc m = memory_fixture::XmsMachine(image, {{0x2A40, kExtendedStart, 192, 0, "editor"}});
  m.ExtendedEnd = kEmsPages;
  memory_fixture::AddEms(m, {{0, {}, "system"}, {3, memory_fixture::Pages(kEmsPages, 0, 4), "editor"}}, {});
  m.ProgramDataSegment = 0x5000;
  return m;
}

// The walk back and the measure read and refill the scan buffer, move the
// hit's place, fill SeekTail and the driver's move records: after them the
// data segment is byte for byte what the pass left, in every region.
TEST(HitReport, MeasuringASaveLeavesTheProgramsStateAsItWas) {
  const pilk::MachineDesc machine = ZeroRunsMachine();
  const SearchRegion regions[] = {RegionLow, RegionXms, RegionEms};
  for (SearchRegion region : regions) {
    SCOPED_TRACE("region " + std::to_string(region));
    memory_fixture::StartOn(machine);
    memory_fixture::SetPhrase("harbour light");
    LowCursor = MakeFar(0x0010, 0x0000);
    LowTop = MakeFar(static_cast<std::uint16_t>(BiosMemorySizeKB() * 64), 0x0000);
    CurrentRegion = region;
    XmsIndex = 0;
    EmsIndex = -1;
    HitInBuffer = NullPtr;
    if (region == RegionLow) ScanLowMemory();
    if (region == RegionXms) ScanXmsBlocks();
    if (region == RegionEms) ScanEmsHandles();
    ASSERT_FALSE(IsNull(HitInBuffer));
    static DataSegmentLayout before;
    std::memcpy(&before, &DS, sizeof DS);
    const SaveExtent extent = MeasureSaveAtHit();
    EXPECT_TRUE(extent.Saves);
    EXPECT_GT(extent.TextBytes, 0x1800u) << "the save runs through the zero bytes";
    const auto* a = reinterpret_cast<const std::uint8_t*>(&before);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&DS);
    std::size_t first = 0;
    while (first < sizeof DS && a[first] == b[first]) ++first;
    EXPECT_EQ(first, sizeof DS) << "the first byte that differs";
  }
}

}  // namespace
