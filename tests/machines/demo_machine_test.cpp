// The demo machine: a plausible DOS PC whose memory holds the lost letter,
// the traps around its phrase, and texts in extended and expanded memory;
// and the whole job done on it: the letter recovered whole after refusing
// the trap that is shown.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "machines/demo/demo_machine.h"
#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/xms_driver.h"
#include "program/scoring/text_scoring.h"
#include "program/state/data_segment.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/xms_call.h"

namespace {

using namespace pilk::demo;

const pilk::MachineDesc& Demo() {
  static const pilk::MachineDesc machine = pilk::DemoMachine(kProgramDataBytes);
  return machine;
}

std::string Bytes(const pilk::PhysicalMemory& m, std::uint64_t at, std::size_t n) {
  std::string s(n, '\0');
  m.ReadBlock(at, reinterpret_cast<std::uint8_t*>(s.data()), n);
  return s;
}

std::string RealBytes(std::uint32_t linear, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::uint32_t>(linear + i);
    s += static_cast<char>(ReadRealByte(MakeFar(static_cast<std::uint16_t>(at >> 4), at & 0xF)));
  }
  return s;
}

std::uint32_t Score(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (unsigned char c : bytes) sum += ByteScore(c);
  return sum;
}

class DemoMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataSegment();
    pilk::InstallMachine(Demo());
  }
};

TEST_F(DemoMachineTest, IsBuiltTheSameEveryTime) {
  const pilk::MachineDesc again = pilk::DemoMachine(kProgramDataBytes);
  ASSERT_EQ(again.Memory->End(), Demo().Memory->End());
  EXPECT_LT(again.Memory->End(), 8u * 1024 * 1024) << "a few MB";
  EXPECT_EQ(Bytes(*again.Memory, 0, again.Memory->End()), Bytes(*Demo().Memory, 0, Demo().Memory->End()));
  EXPECT_EQ(again.Memory->Kind(), "demo machine");
}

TEST_F(DemoMachineTest, HasSixHundredFortyKBWithA20OffAndBothDrivers) {
  EXPECT_EQ(BiosMemorySizeKB(), 640);
  EXPECT_FALSE(Demo().A20Enabled);
  EXPECT_EQ(ReadRealByte(MakeFar(0xFFFF, 0x0010)), ReadRealByte(MakeFar(0, 0))) << "A20 off: wraps";
  Registers r;
  r.AX = 0x4300;
  Intr(0x2F, r);
  EXPECT_EQ(r.AL(), 0x80);
  r.AX = 0x3567;
  Intr(0x21, r);
  EXPECT_EQ(r.ES, EmsHeaderSegment);
  EXPECT_EQ(Bytes(*Demo().Memory, (std::uint32_t{EmsHeaderSegment} << 4) + 10, 8), "EMMXXXX0")
      << "the machine's own memory holds the driver's header";
  // The interrupt table's vector agrees with the driver.
  EXPECT_EQ(Bytes(*Demo().Memory, 0x67 * 4 + 2, 2), std::string("\x40\x0D", 2));
}

TEST_F(DemoMachineTest, MemoryControlBlocksChainToTheZBlockAtTheTopOfConventionalMemory) {
  std::uint32_t segment = FirstMcbSegment;
  std::vector<std::string> names;
  bool sawPilk = false;
  for (int guard = 0; guard < 64; ++guard) {
    const std::string mcb = RealBytes(segment << 4, 16);
    ASSERT_TRUE(mcb[0] == 'M' || mcb[0] == 'Z') << "at segment " << std::hex << segment;
    const std::uint16_t owner =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(mcb[1]) | (static_cast<std::uint8_t>(mcb[2]) << 8));
    const std::uint16_t size =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(mcb[3]) | (static_cast<std::uint8_t>(mcb[4]) << 8));
    const std::string name = mcb.substr(8, std::strlen(mcb.c_str() + 8) < 8 ? std::strlen(mcb.c_str() + 8) : 8);
    names.push_back(name);
    if (name == "PILK") {
      sawPilk = true;
      EXPECT_EQ(owner, PilkPspSegment);
      EXPECT_EQ(segment + 1, PilkPspSegment);
      EXPECT_GT(PilkDataSegment, PilkPspSegment + 0x10) << "the data follows the PSP and the code";
      EXPECT_LE((PilkDataSegment + (sizeof(DataSegmentLayout) + 15) / 16), segment + 1 + size) << "inside PILK's block";
      EXPECT_EQ(RealBytes(std::uint32_t{PilkPspSegment} << 4, 2), "\xCD\x20");
    }
    if (mcb[0] == 'Z') {
      EXPECT_EQ(owner, 0) << "the top block is free";
      EXPECT_EQ(segment + 1 + size, 0xA000u) << "the chain ends at 640 KB";
      EXPECT_LT(segment << 4, LetterLinear) << "the letter lies in the free block";
      break;
    }
    segment += 1 + size;
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "SD");
  EXPECT_TRUE(sawPilk);
  EXPECT_GE(names.size(), 8u);
}

TEST_F(DemoMachineTest, CommandInterpreterEnvironmentHoldsItsStrings) {
  const std::string env = RealBytes(0xFA30, 0x100);
  EXPECT_EQ(env.rfind("COMSPEC=C:\\COMMAND.COM", 0), 0u);
  EXPECT_NE(env.find(std::string("PROMPT=$P$G\0", 12)), std::string::npos);
  EXPECT_NE(env.find(std::string("\0\0", 2)), std::string::npos) << "the environment ends with an empty string";
}

TEST_F(DemoMachineTest, LetterLiesWholeWithCrLfLineEndsBetweenBinaryBytes) {
  const std::string letter = Letter();
  EXPECT_EQ(RealBytes(LetterLinear, letter.size()), letter);
  std::size_t words = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < letter.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(letter[i]);
    if (c == '\n') {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(letter[i - 1], '\r') << "line feed without carriage return at " << i;
    } else if (c == '\r') {
      ASSERT_LT(i + 1, letter.size());
      EXPECT_EQ(letter[i + 1], '\n') << "carriage return without line feed at " << i;
    } else {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " at " << i;
    }
    const bool letterChar = std::isalpha(c) != 0;
    if (letterChar && !inWord) ++words;
    inWord = letterChar;
  }
  EXPECT_GE(words, 300u);
  EXPECT_LE(words, 600u);
  EXPECT_EQ(letter.find(LetterPhrase), letter.rfind(LetterPhrase)) << "the phrase occurs once in the letter";
  EXPECT_EQ(letter.substr(letter.size() - 2), "\r\n");
  // Bytes that are not text on both sides, so that the walk back and the
  // save stop at the letter's ends.
  EXPECT_LE(Score(RealBytes(LetterLinear - 6, 6)), 6u * 5);
  EXPECT_LE(Score(RealBytes(LetterLinear + static_cast<std::uint32_t>(letter.size()), 10)), 10u * 5);
}

TEST_F(DemoMachineTest, TrapsHoldThePhraseWhereThePassesDropOrRefuseIt) {
  const std::size_t L = std::strlen(LetterPhrase);
  // In the command history, inside a command line that runs on.
  const std::string history = HistoryText();
  ASSERT_NE(history.find(LetterPhrase), std::string::npos);
  EXPECT_EQ(RealBytes(HistoryLinear, history.size()), history);
  const std::uint32_t inHistory = HistoryLinear + static_cast<std::uint32_t>(history.find(LetterPhrase));
  EXPECT_GT(Score(RealBytes(inHistory + static_cast<std::uint32_t>(L), 50)), PlausibleLimit) << "shown to the user";
  // In the clipboard's binary record: neither side scores as text.
  EXPECT_EQ(RealBytes(ClipLinear, L), LetterPhrase);
  EXPECT_NE(RealBytes(ClipLinear + static_cast<std::uint32_t>(L), 1)[0], '\0') << "not passed over as a lone phrase";
  EXPECT_LE(Score(RealBytes(ClipLinear + static_cast<std::uint32_t>(L), 50)), PlausibleLimit);
  EXPECT_LE(Score(RealBytes(ClipLinear - 49, 50)), PlausibleLimit);
  // The editor's find string, followed by a zero byte.
  EXPECT_EQ(RealBytes(FindStringLinear, L + 1), std::string(LetterPhrase) + '\0');
  // None of them shares a chunk's worth of memory with the letter.
  const std::uint32_t inLetter = LetterLinear + static_cast<std::uint32_t>(Letter().find(LetterPhrase));
  for (std::uint32_t trap : {inHistory, ClipLinear, FindStringLinear})
    EXPECT_GT(inLetter - trap, 2u * ScanChunkSize) << std::hex << trap;
}

TEST_F(DemoMachineTest, DataWindowIsTheProgramsLiveState) {
  const OwnRange own = OwnDataRange();
  EXPECT_EQ(own.First, MakeFar(PilkDataSegment, 0));
  EXPECT_EQ(own.Last, MakeFar(PilkDataSegment, static_cast<std::uint16_t>(sizeof(DataSegmentLayout) - 1)));
  EXPECT_EQ(ProgramDataSegment(), PilkDataSegment);
  std::memcpy(PhraseZ, LetterPhrase, std::strlen(LetterPhrase) + 1);
  EXPECT_EQ(RealBytes((std::uint32_t{PilkDataSegment} << 4) + DataAddress(PhraseZ).Offset, std::strlen(LetterPhrase)),
            LetterPhrase);
}

TEST_F(DemoMachineTest, ExtendedMemoryHoldsBlocksOfOtherProgramsAndTextInFreeMemory) {
  const auto& m = Demo();
  ASSERT_TRUE(m.XmsPresent);
  ASSERT_EQ(m.XmsBlocks.size(), 4u);
  EXPECT_EQ(m.XmsBlocks[3].LockCount, 1);
  const pilk::PhysicalMemory& mem = *m.Memory;
  EXPECT_EQ(Bytes(mem, MinutesLinear, MinutesText().size()), MinutesText());
  EXPECT_EQ(Bytes(mem, MemoLinear, MemoText().size()), MemoText());
  EXPECT_EQ(Bytes(mem, MailLinear, MailText().size()), MailText());
  EXPECT_EQ(Bytes(mem, RamDiskLinear + 0x640, 11),
            "\xE5"
            "EMO    TXT")
      << "the memo's entry is deleted";
  // The recipe's first two sectors lie in the cache one entry apart.
  const std::string recipe = RecipeText();
  EXPECT_EQ(Bytes(mem, CacheLinear + 40 * 528 + 16, 512), recipe.substr(0, 512));
  EXPECT_EQ(Bytes(mem, CacheLinear + 41 * 528 + 16, 512), recipe.substr(512, 512));
  // Everything lies inside the blocks or the free memory.
  for (const auto& b : m.XmsBlocks) {
    EXPECT_GE(b.Linear, m.ExtendedStart);
    EXPECT_LE(b.Linear + b.SizeKB * 1024u, m.ExtendedEnd);
  }
  EXPECT_GE(MailLinear, FreeXmsLinear);

  // The reservation takes the free memory and comes last in handle order.
  Registers r = testing_machine::XmsCall(0x08);
  EXPECT_EQ(r.AX, (ExtendedEnd - FreeXmsLinear) / 1024);
  r = testing_machine::XmsCall(0x09, r.AX);
  ASSERT_EQ(r.AX, 1);
  EXPECT_EQ(pilk::XmsDriverBlocks().back().Handle, r.DX);
  EXPECT_EQ(pilk::XmsDriverBlocks().back().Linear, FreeXmsLinear);
  EXPECT_LE(r.DX - m.XmsBlocks.front().Handle, 256);
}

TEST_F(DemoMachineTest, ExpandedMemoryHoldsHandlesOfOtherProgramsAndTextInUnallocatedPages) {
  const auto& m = Demo();
  ASSERT_TRUE(m.EmsPresent);
  ASSERT_GE(m.EmsHandles.size(), 4u);
  EXPECT_EQ(m.EmsHandles[0].Handle, 0);
  // The story runs over the end of its handle's first page into a page
  // that does not follow it physically.
  const auto& story = m.EmsHandles[1].Pages;
  ASSERT_GE(story.size(), 2u);
  EXPECT_NE(story[1], story[0] + pilk::EmsPageSize);
  const std::string text = StoryText();
  ASSERT_GT(StoryOffset + text.size(), pilk::EmsPageSize);
  const std::size_t first = pilk::EmsPageSize - StoryOffset;
  EXPECT_EQ(Bytes(*m.Memory, story[0] + StoryOffset, first), text.substr(0, first));
  EXPECT_EQ(Bytes(*m.Memory, story[1], text.size() - first), text.substr(first));
  // The notes lie in the unallocated pages, in the order a reservation takes them.
  const std::string notes = NotesText();
  const auto& free = m.EmsFreePages;
  const std::uint32_t page = NotesOffset / pilk::EmsPageSize, offset = NotesOffset % pilk::EmsPageSize;
  const std::size_t head = std::min<std::size_t>(notes.size(), pilk::EmsPageSize - offset);
  EXPECT_EQ(Bytes(*m.Memory, free.at(page) + offset, head), notes.substr(0, head));
  EXPECT_EQ(Bytes(*m.Memory, free.at(page + 1), notes.size() - head), notes.substr(head));
}

// The whole job, as the README tells it.
TEST(DemoMachineRun, RefusingTheHistoryAndAcceptingTheLetterSavesTheWholeLetter) {
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(Demo(), LetterPhrase, "ny");
  EXPECT_EQ(run.ExitCode, 0);
  const std::string letter = Letter();
  const std::size_t at = run.Recovery.find(letter);
  ASSERT_NE(at, std::string::npos) << run.Recovery;
  EXPECT_EQ(run.Recovery.find("   *** PILK V3.2 (RAM address: "), 4u);
  EXPECT_EQ(run.Recovery.find("   *** PILK V3.2", at), std::string::npos) << "one record";
  // The walk and the save take at most the few binary bytes around it.
  EXPECT_LE(run.Recovery.size() - letter.size(), 59u + 10u);
  EXPECT_NE(run.Screen.find("Recovered text put in file PIL.K"), std::string::npos);
}

TEST(DemoMachineRun, TheLetterIsTheSecondHitShown) {
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(Demo(), LetterPhrase, "nn");
  EXPECT_EQ(run.ExitCode, 0) << "two refusals answer every hit";
  EXPECT_FALSE(run.RecoveryExists);
  EXPECT_NE(run.Screen.find("Text not found"), std::string::npos);
  const auto once = testing_run::RunHere(Demo(), LetterPhrase, "y");
  ASSERT_TRUE(once.RecoveryExists);
  EXPECT_NE(once.Recovery.find(HistoryText().substr(0, 20)), std::string::npos) << "the first hit is the history";
}

TEST(DemoMachineRun, TheSharedPhraseGivesOneSaveInEachRegion) {
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(Demo(), SharedPhrase, "yyy");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Recovery.find(Letter()), std::string::npos);
  EXPECT_NE(run.Recovery.find(MailText()), std::string::npos);
  EXPECT_NE(run.Recovery.find(NotesText()), std::string::npos);
  EXPECT_NE(run.Recovery.find("(RAM address: "), std::string::npos);
  EXPECT_NE(run.Recovery.find("(XMS Handle: "), std::string::npos);
  EXPECT_NE(run.Recovery.find("(EMS Handle: 04 h"), std::string::npos);
}

}  // namespace
