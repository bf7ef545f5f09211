// The whole program on small machines with conventional memory only, driven
// by key scripts: screens, PIL.K byte for byte, exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ostream>

#include <cstring>
#include <filesystem>
#include <string>

#include "program/state/data_segment.h"
#include "support/full_disk.h"
#include "support/letters.h"
#include "support/recovery_records.h"
#include "support/run_program.h"
#include "support/screen_rows.h"
#include "support/temp_folder.h"
#include "support/test_machine.h"

namespace {

using pilk_test::DumpRow;
using pilk_test::kLetter;
using pilk_test::RamHeader;
using pilk_test::WorkFolder;
using testing_machine::BlankImage;
using testing_machine::LowOnlyMachine;
using testing_machine::Put;
using testing_run::RunHere;

// 192 KB of bytes that score 5, BIOS size 128 KB (LowTop 0x2000:0000).
std::vector<std::uint8_t> LowScoreImage(std::size_t size = 0x30000, std::uint16_t kb = 128) {
  std::vector<std::uint8_t> image(size, 0x04);
  image[0x413] = static_cast<std::uint8_t>(kb & 0xFF);
  image[0x414] = static_cast<std::uint8_t>(kb >> 8);
  return image;
}

TEST(LowMemoryEndToEnd, AcceptedHitSavesTheTextWithItsHeader) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  // The top takes the five low bytes before the text; the save stops after
  // the five low bytes behind it.
  EXPECT_EQ(run.Recovery, RamHeader("0010:8EFB") + std::string(5, '\x04') + kLetter + std::string(5, '\x04'));
  EXPECT_NE(run.Screen.find("  Recovered text put in file PIL.K  "), std::string::npos);
  EXPECT_NE(run.Screen.find("cursor 1 24 shown"), std::string::npos);
  EXPECT_EQ(BellCount(), 1);
}

TEST(LowMemoryEndToEnd, TwoRunsAppendTwoRecords) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  auto first = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  auto second = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  std::string record = RamHeader("0010:8EFB") + std::string(5, '\x04') + kLetter + std::string(5, '\x04');
  EXPECT_EQ(first.Recovery, record);
  EXPECT_EQ(second.Recovery, record + record);
}

TEST(LowMemoryEndToEnd, RefusedHitThenTheNextIsAccepted) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  std::string other = "lighthouse number two stands on the northern cape, far from any road or town.\r\n";
  Put(image, 0x12000, other);
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "ny");
  EXPECT_EQ(run.ExitCode, 0);
  // The refusal resumed 15 bytes behind the first hit, which reframes the
  // chunks that follow: the second hit is found at 080E:9F20.
  EXPECT_EQ(run.Recovery, RamHeader("080E:9F1B") + std::string(5, '\x04') + other + std::string(5, '\x04'));
  EXPECT_EQ(BellCount(), 2);
}

TEST(LowMemoryEndToEnd, RefusedHitLeavesQuestionAndClosesOnRowsSeventeenToNineteen) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "n");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_FALSE(run.RecoveryExists);
  EXPECT_NE(DumpRow(run.Screen, 14).find(" Found at: 09000 = 0010:8F00 h "), std::string::npos);
  EXPECT_NE(DumpRow(run.Screen, 15).find("     Is this your text? y/n     "), std::string::npos);
  EXPECT_NE(DumpRow(run.Screen, 17).find(" Text not found "), std::string::npos);
  EXPECT_NE(DumpRow(run.Screen, 18).find("  Try a new phrase?  "), std::string::npos);
  for (int r = 20; r <= 24; ++r) EXPECT_EQ(DumpRow(run.Screen, r), std::string(80, ' ')) << r;
  EXPECT_NE(run.Screen.find("cursor 1 24 shown"), std::string::npos);
}

TEST(LowMemoryEndToEnd, NothingFoundClosesOnRowsFourteenToSixteen) {
  WorkFolder folder;
  auto run = RunHere(LowOnlyMachine(LowScoreImage()), "lighthouse", "");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(DumpRow(run.Screen, 14).find(" Text not found "), std::string::npos);
  EXPECT_NE(DumpRow(run.Screen, 15).find("  Try a new phrase?  "), std::string::npos);
  for (int r = 17; r <= 24; ++r) EXPECT_EQ(DumpRow(run.Screen, r), std::string(80, ' ')) << r;
  EXPECT_EQ(BellCount(), 0);
}

TEST(LowMemoryEndToEnd, PhraseFollowedByAZeroByteIsNotOffered) {
  WorkFolder folder;
  auto image = LowScoreImage();
  std::string copy = std::string(60, 'a') + "lighthouse";
  Put(image, 0x9000, copy);
  image[0x9000 + copy.size()] = 0;
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  EXPECT_EQ(BellCount(), 0);
  EXPECT_FALSE(run.RecoveryExists);
  EXPECT_NE(DumpRow(run.Screen, 14).find(" Text not found "), std::string::npos);
}

TEST(LowMemoryEndToEnd, ImplausibleHitIsDroppedSilently) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, "lighthouse");  // low bytes on both sides
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  EXPECT_EQ(BellCount(), 0);
  EXPECT_FALSE(run.RecoveryExists);
}

// Where every chunk holds the phrase and the user refuses each hit, the
// passes run past LowTop to the top of the real-mode space; they end there
// instead of wrapping round to addresses already searched.
TEST(LowMemoryEndToEnd, EndlessRefusalsEndAtTheTopOfTheAddressSpace) {
  WorkFolder folder;
  auto image = LowScoreImage(0x100000, 1023);
  for (std::size_t at = 0x1000; at + 200 < image.size(); at += 0x8000) Put(image, at, kLetter);
  std::string keys(400, 'n');
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", keys);
  EXPECT_EQ(run.ExitCode, 0);  // not the break of a used-up script
  EXPECT_LT(BellCount(), 60);
  EXPECT_NE(DumpRow(run.Screen, 17).find(" Text not found "), std::string::npos);
}

// A machine with an XMS driver and the A20 line on: chunks past 1 MB read
// the high memory area.
pilk::MachineDesc HmaMachine(std::vector<std::uint8_t> image) {
  auto machine = LowOnlyMachine(std::move(image));
  machine.XmsPresent = true;
  machine.A20Enabled = true;
  machine.ExtendedEnd = 0x111000;
  return machine;
}

// With A20 on, a resume can leave the cursor at 0xFFFF:0xC004. A chunk from
// there ends on offset 0xFFFF, but the cursor's offset would come round to 0
// behind it: no chunk is read, and the hit above is never offered.
TEST(LowMemoryEndToEnd, NoChunkIsReadWhereTheCursorsOffsetWouldComeRound) {
  WorkFolder folder;
  auto image = LowScoreImage(0x120000, 1023);
  // "lighthouse" is 10 bytes: a refused hit at 0x10BFE5 resumes at 0x10BFF4,
  // that is 0xFFFF:0xC004.
  for (std::size_t at = 0x10BFE5; at >= 0x1000; at -= 0x3000) Put(image, at, kLetter);
  Put(image, 0x10F000, kLetter);
  auto machine = HmaMachine(image);
  auto run = RunHere(machine, "lighthouse", std::string(200, 'n'));
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(DumpRow(run.Screen, 14).find(" Found at: 0BFE5 = FFFF:BFF5 h "), std::string::npos)
      << DumpRow(run.Screen, 14);
  EXPECT_NE(DumpRow(run.Screen, 17).find(" Text not found "), std::string::npos);
}

// A hit refused at linear 0xFFFFA resumes at 0x100000 (0xFFFF:0x0010); its
// chunks reach 0xFFFF:0xC004, where the frame move would lift the segment
// past 0xFFFF; dropped hits keep the region going from there, and it must
// end instead of reading on from a cursor come round to 0xFFFF:0x0000,
// which offered the refused hit again without end.
TEST(LowMemoryEndToEnd, DroppedHitsAtTheTopOfTheAddressSpaceDoNotComeRound) {
  WorkFolder folder;
  auto image = LowScoreImage(0x120000, 1023);
  // Implausible copies of the phrase in every chunk from near LowTop on.
  for (std::size_t at = 0xF8000; at < 0x10FFE0; at += 6000) {
    image[at] = 'Q';
    for (std::size_t j = at - 60; j < at + 61; ++j)
      if (j != at) image[j] = 0xDB;
  }
  const std::string prose = "the quick brown fox jumps over a lazy dog ";
  for (std::size_t i = 0xFFFFA - 80; i < 0xFFFFA + 80; ++i)
    image[i] = static_cast<std::uint8_t>(prose[i % prose.size()]);
  image[0xFFFFA] = 'Q';
  auto machine = HmaMachine(image);
  auto run = RunHere(machine, "Q", std::string(40, 'n'));
  EXPECT_EQ(run.ExitCode, 0) << "the script ran out: a hit was offered again";
  EXPECT_EQ(BellCount(), 1);
  EXPECT_NE(DumpRow(run.Screen, 17).find(" Text not found "), std::string::npos) << DumpRow(run.Screen, 17);
}

// A text that lies wholly above LowTop leaves nothing to save: no record,
// and the closing box says so.
TEST(LowMemoryEndToEnd, TextAboveLowTopSavesNothing) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x20008, kLetter);  // found in the last chunk, which reads past LowTop
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  EXPECT_EQ(BellCount(), 1);
  EXPECT_FALSE(run.RecoveryExists);
  EXPECT_NE(DumpRow(run.Screen, 17).find(" Text not found "), std::string::npos);
}

TEST(LowMemoryEndToEnd, TextRunningUpToLowTopIsSavedUpToItsLastByte) {
  WorkFolder folder;
  auto image = LowScoreImage();
  std::string text(0x20000 - 0x1F000, 'w');
  Put(image, 0x1F000, text);
  Put(image, 0x1F100, "lighthouse");
  Put(image, 0x20000, std::string(64, 'x'));  // text goes on above LowTop
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  ASSERT_TRUE(run.RecoveryExists);
  std::string body = run.Recovery.substr(RamHeader("0000:0000").size());
  EXPECT_EQ(body.size(), 0x1000u + 5u);
  EXPECT_EQ(body.back(), 'w');
}

TEST(LowMemoryEndToEnd, FullDiskIsARuntimeError) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  testing_run::RunResult run;
  {
    const testing_disk::FullDisk disk;
    run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  }
  EXPECT_EQ(run.ExitCode, 101);
  EXPECT_EQ(run.Recovery, "") << "nothing was written";
  EXPECT_NE(run.Screen.find("Runtime error 101"), std::string::npos);
  EXPECT_NE(run.Screen.find(" shown\n"), std::string::npos);  // the cursor restored
}

TEST(LowMemoryEndToEnd, RecoveryFileThatCannotBeOpenedIsNotEmptied) {
  WorkFolder folder;
  std::filesystem::create_directory("PIL.K");
  std::filesystem::path inside = folder.Path() / "PIL.K" / "keep";
  { std::ofstream(inside) << "earlier"; }
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 5);
  EXPECT_NE(run.Screen.find("Runtime error 5"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory("PIL.K"));
  EXPECT_EQ(pilk_test::ReadFile(inside), "earlier");
}

TEST(LowMemoryEndToEnd, KeyWaitingAtTheStartOfTheSaveSavesOneByte) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y{Ahead}x");
  EXPECT_EQ(run.Recovery, RamHeader("0010:8EFB") + "\x04");
}

TEST(LowMemoryEndToEnd, SaveStopsSevenBytesIntoATailOfScoreTwentyFive) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  Put(image, 0x9000 + kLetter.size(), std::string(40, '\xE0'));
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "y");
  EXPECT_EQ(run.Recovery, RamHeader("0010:8EFB") + std::string(5, '\x04') + kLetter + std::string(7, '\xE0'));
}

// The first four chunks follow each other without overlap; every later
// chunk overlaps its predecessor by L + 16 bytes.
TEST(LowMemoryEndToEnd, ChunkBoundariesWithAndWithoutOverlap) {
  const std::string around = std::string(60, 'w') + "lighthouse" + std::string(60, 'w');
  struct Case {
    std::uint32_t boundary;
    bool found;
  } cases[] = {{0x040FC, false}, {0x100F0, true}};
  for (const auto& c : cases) {
    WorkFolder folder;
    auto image = LowScoreImage();
    Put(image, c.boundary - 65, around);  // "lighthouse" from boundary - 5 to boundary + 4
    RunHere(LowOnlyMachine(image), "lighthouse", "n");
    EXPECT_EQ(BellCount(), c.found ? 1 : 0) << std::hex << c.boundary;
  }
}

struct PhraseCase {
  const char* name;
  std::string tail;
  std::string keys;
  std::string phrase;
};

// The case's name in test listings, in place of its raw bytes.
void PrintTo(const PhraseCase& c, std::ostream* out) { *out << c.name; }

class PhraseEntry : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(PhraseEntry, GivesThePhrase) {
  WorkFolder folder;
  const auto& c = GetParam();
  auto run = RunHere(LowOnlyMachine(BlankImage(0x30000, 128)), c.tail, c.keys);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SearchPhrase.Chars), SearchPhrase.Length), c.phrase);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PhraseZ)), c.phrase);
}

const std::string k54 = std::string(26, 'a') + " " + std::string(27, 'b');
const std::string k60(60, 'c');

INSTANTIATE_TEST_SUITE_P(
    Cases, PhraseEntry,
    ::testing::Values(PhraseCase{"HelloWorld", "hello   world", "", "hello world"},
                      PhraseCase{"Exactly54", k54, "", k54}, PhraseCase{"FiftyFiveCut", k54 + "b", "", k54},
                      PhraseCase{"LongWordsCutInsideAWord", std::string(30, 'x') + " " + std::string(30, 'y'), "",
                                 std::string(30, 'x') + " " + std::string(23, 'y')},
                      PhraseCase{"OneWordOfSixty", k60, "", k60.substr(0, 54)},
                      PhraseCase{"WordOfFiftyFiveThenMore", k60.substr(0, 55) + " dd e", "", k60.substr(0, 54)},
                      PhraseCase{"ShortWordThenALongOne", "ab " + std::string(200, 'e'), "",
                                 "ab " + std::string(51, 'e')},
                      PhraseCase{"Typed", "", "two words{Enter}", "two words"},
                      PhraseCase{"TypedKeepsBlanks", "", "  two  words {Enter}", "  two  words "},
                      PhraseCase{"TypedSixtyKeepsFiftyFour", "", k60 + "{Enter}", k60.substr(0, 54)},
                      PhraseCase{"TypedCtrlZEndsThePhrase", "", "ab{CtrlZ}cd{Enter}", "ab"},
                      PhraseCase{"EmptyLine", "", "{Enter}", ""}),
    [](const ::testing::TestParamInfo<PhraseCase>& param) { return std::string(param.param.name); });

TEST(LowMemoryEndToEnd, CommandLinePhraseIsShownInTheSearchField) {
  WorkFolder folder;
  auto run = RunHere(LowOnlyMachine(BlankImage(0x30000, 128)), "hello   world", "");
  EXPECT_EQ(ScreenChar(17, 9), 'h');
  EXPECT_EQ(ScreenAttr(17, 9), 0x07);
  EXPECT_EQ(ScreenChar(27, 9), 'd');
}

TEST(LowMemoryEndToEnd, EmptyTypedPhraseFindsNothing) {
  WorkFolder folder;
  auto run = RunHere(LowOnlyMachine(BlankImage(0x30000, 128)), "", "{Enter}");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(DumpRow(run.Screen, 14).find(" Text not found "), std::string::npos);
}

TEST(LowMemoryEndToEnd, BreakWhileAskedEndsWithExitCode255) {
  WorkFolder folder;
  auto image = LowScoreImage();
  Put(image, 0x9000, kLetter);
  auto run = RunHere(LowOnlyMachine(image), "lighthouse", "{Break}");
  EXPECT_EQ(run.ExitCode, 255);
  EXPECT_NE(run.Screen.find("^C"), std::string::npos);
  EXPECT_NE(run.Screen.find(" shown\n"), std::string::npos);
}

}  // namespace
