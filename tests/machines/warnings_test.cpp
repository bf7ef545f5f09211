// --describe's warnings about what a search will not reach, each given only
// where it applies; and the two about XMS memory held against whole runs:
// a block the handle census does not reach, and free memory the reservation
// does not take, are indeed not searched.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machines/demo/demo_machine.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "support/elf_core_builder.h"
#include "support/huge_memory.h"
#include "support/memory_fixture.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

using memory_fixture::Fill;
using memory_fixture::ImageWithExtended;
using memory_fixture::XmsMachine;

using pilk_test::Huge;

// 64 bits wide, since products such as 4 * GiB don't fit 32 bits.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// end is the first address past the memory, so 0x110000 + 70000 * 1024 leaves 70000 KB of extended
// memory.
pilk::MachineDesc HugeMachine(std::uint64_t end) { return pilk::MachineFromMemory(std::make_shared<Huge>(end)); }

// The warning lines of --describe, each with its newline.
std::string Warnings(const pilk::MachineDesc& m) {
  // Returns the text from the first warning to the end of the description, without the newline in
  // front of it. Anything printed after the warnings would be included and fail the comparisons;
  // no warning gives an empty string.
  const std::string text = pilk::DescribeMachine(m);
  const auto at = text.find("\nWarning: ");
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// The default of 256 KB makes extended memory 0x110000-0x14FFFF; what the blocks leave uncovered
// is free.
pilk::MachineDesc Blocks(std::vector<pilk::XmsBlockDesc> blocks, std::uint32_t extendedKB = 256) {
  return XmsMachine(ImageWithExtended(extendedKB), std::move(blocks));
}

TEST(WarningsTest, EachWarningIsGivenWhereItApplies) {
  // An XMS size in KB has 16 bits, so one reservation takes at most 65535 KB: 70000 - 65535 = 4465
  // KB stay outside.
  pilk::MachineDesc bigFree = HugeMachine(0x110000 + std::uint64_t{70000} * 1024);
  bigFree.XmsBlocks.clear();  // all of it one free piece
  pilk::MachineDesc pagesAbove4GiB = HugeMachine(4 * GiB + 0x10000);
  pagesAbove4GiB.EmsPresent = true;
  // The three pages cover 48 of the 64 KB above 4 GiB, which leaves the 16 KB of the warning.
  pagesAbove4GiB.EmsHandles = {{0, {}, ""}, {1, {4 * GiB, 4 * GiB + 0x4000, 4 * GiB + 0x8000}, ""}};
  // Extended memory from 0FFF0000: free up to 0FFFFC00, then one block.
  pilk::MachineDesc sevenDigits = HugeMachine(0x10000800);
  sevenDigits.ExtendedStart = 0x0FFF0000;
  sevenDigits.ExtendedEnd = 0x10000000;
  // 1 KB from 0FFFFC00 ends at 0FFFFFFF, the last address of seven digits. With 2 KB, as in the
  // next machine, the block ends at 100003FF and the warning is due.
  sevenDigits.XmsBlocks = {{0x2A40, 0x0FFFFC00, 1, 0, ""}};
  pilk::MachineDesc eightDigits = sevenDigits;
  eightDigits.ExtendedEnd = 0x10000400;
  eightDigits.XmsBlocks = {{0x2A40, 0x0FFFFC00, 2, 0, ""}};

  // In the expected texts the reservation's handle is 4 above the highest one listed (2A44 gives
  // 2A48, 0300 gives 0304), and the census spans 0x100 to either side. Of two free pieces the
  // larger is reserved: the block at 0x120000 leaves 64 KB below and 128 KB above.
  const struct {
    const char* name;
    pilk::MachineDesc machine;
    std::string warnings;
  } cases[] = {
      {"demo machine", pilk::DemoMachine(kProgramDataBytes), ""},
      {"blocks in reach", Blocks({{0x0001, 0x110000, 16, 0, ""}, {0x0080, 0x114000, 16, 0, ""}}), ""},
      {"a block below the census", Blocks({{0x0010, 0x110000, 64, 0, ""}, {0x2A44, 0x120000, 64, 0, ""}}),
       "Warning: XMS handle 0010 lies outside the handles PILK asks about (2948-2B48, within 256 of its "
       "reservation's 2A48): its block is not searched\n"},
      {"blocks below the census, the first numbers",
       Blocks({{0x0001, 0x110000, 16, 0, ""}, {0x0002, 0x114000, 0, 0, ""}, {0x0300, 0x114000, 16, 0, ""}}),
       "Warning: XMS handles 0001, 0002 lie outside the handles PILK asks about (0204-0404, within 256 of its "
       "reservation's 0304): their blocks are not searched\n"},
      {"free memory in two pieces", Blocks({{0x2A40, 0x120000, 64, 0, ""}}),
       "Warning: 64 KB of free XMS memory lie outside PILK's reservation (128 KB at 00130000-0014FFFF): not "
       "searched\n"},
      {"free memory larger than an XMS size", bigFree,
       "Warning: 4465 KB of free XMS memory lie outside PILK's reservation (65535 KB at 00110000-0410FBFF): "
       "not searched\n"},
      {"5 GiB", HugeMachine(5 * GiB),
       "Warning: XMS addresses from 10000000 on are shown with their low 7 hexadecimal digits in the search's "
       "titles and PIL.K's headers (12345678 as 2345678)\n"
       "Warning: the image holds 1048576 KB beyond 4 GiB, where XMS addresses do not reach: not searched\n"},
      {"EMS pages beyond 4 GiB", pagesAbove4GiB,
       "Warning: XMS addresses from 10000000 on are shown with their low 7 hexadecimal digits in the search's "
       "titles and PIL.K's headers (12345678 as 2345678)\n"
       "Warning: the image holds 16 KB beyond 4 GiB, where XMS addresses do not reach: not searched\n"},
      {"a block ending at 0FFFFFFF", sevenDigits, ""},
      {"a block ending at 100003FF", eightDigits,
       "Warning: XMS addresses from 10000000 on are shown with their low 7 hexadecimal digits in the search's "
       "titles and PIL.K's headers (12345678 as 2345678)\n"},
  };
  // Compares the whole text, so a warning too many fails as well as one missing.
  for (const auto& c : cases) EXPECT_EQ(Warnings(c.machine), c.warnings) << c.name;
}

TEST(WarningsTest, CoreSegmentsThatAreNoRamOrLieBeyondAGapAreNamed) {
  using namespace pilk_test;
  pilk_test::TempFolder dir("warnings");
  Bytes ram = Pattern(0x180000, 1);
  ram[0x413] = 0x80;
  ram[0x414] = 0x02;
  CoreSpec c;
  c.Segs.push_back({1, 0, 0, ram, 0});
  c.Segs.push_back({1, 0x200000, 0, {}, 0x100000});           // MMIO: no bytes in the file
  c.Segs.push_back({1, 0x300000, 0, Pattern(0x4000, 2), 0});  // beyond a gap
  c.Segs.push_back({1, 0x400000, 0, Pattern(0x8000, 3), 0});  // beyond a gap, EMS pages in it
  pilk::MachineDesc m = pilk::LoadMachine(dir.Write("guest.core", BuildCore(c)), kProgramDataBytes);
  EXPECT_EQ(Warnings(m),
            "Warning: segment 00200000 holds no bytes in the file (not RAM): not searched\n"
            "Warning: segment 00300000-00303FFF (16 KB) lies beyond a gap, past the extended memory: not searched\n"
            "Warning: segment 00400000-00407FFF (32 KB) lies beyond a gap, past the extended memory: not searched\n");
  m.EmsPresent = true;
  m.EmsHandles = {{0, {}, ""}, {1, {0x404000}, ""}};
  EXPECT_EQ(Warnings(m),
            "Warning: segment 00200000 holds no bytes in the file (not RAM): not searched\n"
            "Warning: segment 00300000-00303FFF (16 KB) lies beyond a gap, past the extended memory: not searched\n");
  // A page of 16 KB that holds a single byte of the segment, at either of
  // its edges, is in it; one that ends where it begins or begins where it
  // ends is not. Pages come in any order, of handles and free.
  const struct {
    std::vector<std::uint64_t> Pages, Free;
    bool Named;
  } cases[] = {
      {{0x3FC000}, {}, true},
      {{0x3FC001}, {}, false},
      {{0x407FFF}, {}, false},
      {{0x408000}, {}, true},
      {{0x100000000ULL, 0x3FC000}, {0x408000, 0x200000}, true},
      {{0x100000000ULL, 0x200000}, {0x408000, 0x406000, 0x3FC000}, false},
  };
  for (const auto& pages : cases) {
    m.EmsHandles = {{0, {}, ""}, {1, pages.Pages, ""}};
    m.EmsFreePages = pages.Free;
    SCOPED_TRACE(testing::PrintToString(pages.Pages) + " " + testing::PrintToString(pages.Free));
    EXPECT_EQ(Warnings(m).find("segment 00400000-00407FFF") != std::string::npos, pages.Named);
  }
}

// --- What a run searches ---------------------------------------------------

const std::string kLetter = "lighthouse keeper wrote back at last, and he says the lamp still turns every night.\r\n";

// 256 KB of extended memory of bytes that score 5, the letter at at.
std::vector<std::uint8_t> LetterImage(std::size_t at) {
  auto image = ImageWithExtended(256);
  // The fill covers the whole extended memory, so the letter must be put in after it.
  Fill(image, 0x110000, 256 * 1024, 0x04);
  testing_machine::Put(image, at, kLetter);
  return image;
}

bool Found(const pilk::MachineDesc& m) {
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(m, "lighthouse", "y");
  // Checked whether or not the letter turns up, so that a run that failed is not taken for a
  // search that found nothing.
  EXPECT_EQ(run.ExitCode, 0);
  // Asks for the whole letter in the recovery, not just the word searched for.
  return run.RecoveryExists && run.Recovery.find(kLetter) != std::string::npos;
}

TEST(WarningsTest, BlockOutsideTheCensusIsNotSearched) {
  const std::vector<pilk::XmsBlockDesc> far = {{0x0010, 0x110000, 64, 0, ""}, {0x2A44, 0x120000, 64, 0, ""}};
  // Differs from far only in the first block's handle. The letter at 0x118000 lies in that block
  // both times, so the handle's number alone decides whether it is found.
  const std::vector<pilk::XmsBlockDesc> near = {{0x2A40, 0x110000, 64, 0, ""}, {0x2A44, 0x120000, 64, 0, ""}};
  EXPECT_NE(Warnings(XmsMachine(LetterImage(0x118000), far)), "");
  EXPECT_FALSE(Found(XmsMachine(LetterImage(0x118000), far)));
  EXPECT_EQ(Warnings(XmsMachine(LetterImage(0x118000), near)), "");
  EXPECT_TRUE(Found(XmsMachine(LetterImage(0x118000), near)));
}

TEST(WarningsTest, FreeMemoryOutsideTheReservationIsNotSearched) {
  // Free: 0x110000-0x11FFFF (64 KB) and 0x130000-0x14FFFF (128 KB).
  const std::vector<pilk::XmsBlockDesc> middle = {{0x2A40, 0x120000, 64, 0, ""}};
  EXPECT_NE(Warnings(XmsMachine(LetterImage(0x118000), middle)), "");
  EXPECT_FALSE(Found(XmsMachine(LetterImage(0x118000), middle)));
  // The same machine with the letter moved into the larger free piece, the one reserved: it is the
  // place that kept it from being found above, not the letter or the run.
  EXPECT_TRUE(Found(XmsMachine(LetterImage(0x138000), middle)));
}

}  // namespace
