// Whole runs that find and save text in expanded memory; PIL.K byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/ems_driver.h"
#include "platform/xms_driver.h"
#include "support/letters.h"
#include "support/memory_fixture.h"
#include "support/program_data.h"
#include "support/recovery_records.h"
#include "support/run_program.h"
#include "support/screen_rows.h"
#include "support/temp_folder.h"

namespace {

using memory_fixture::AddEms;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using pilk_test::EmsHeader;
using pilk_test::kLetter;
using pilk_test::LongText;
using pilk_test::WorkFolder;
using testing_machine::LowOnlyMachine;
using testing_run::RunHere;

constexpr std::uint32_t kPage = 16384;

const std::string kLow(5, '\x04');

// A machine with EMS handle 3 of the given bytes (pages of bytes that score
// 5 where the text is not), its pages in reverse order in the image, and
// free pages holding zero bytes.
pilk::MachineDesc EmsMachine(std::uint32_t pages, std::uint32_t at, const std::string& text,
                             std::uint32_t freePages = 1) {
  std::vector<std::uint8_t> bytes(std::size_t{pages} * kPage, 0x04);
  std::memcpy(bytes.data() + at, text.data(), text.size());
  auto image = ImageWithExtended((pages + freePages) * 16);
  pilk::EmsHandleDesc handle{3, {}, "editor"};
  for (std::uint32_t p = 0; p < pages; ++p) {
    std::uint64_t physical = kExtendedStart + std::uint64_t{pages - 1 - p} * kPage;
    handle.Pages.push_back(physical);
    std::memcpy(image.data() + physical, bytes.data() + std::size_t{p} * kPage, kPage);
  }
  std::vector<std::uint64_t> free;
  for (std::uint32_t p = 0; p < freePages; ++p) free.push_back(kExtendedStart + std::uint64_t{pages + p} * kPage);
  auto m = LowOnlyMachine(image);
  AddEms(m, {{0, {}, "system"}, handle}, free);
  return m;
}

TEST(EmsEndToEnd, TextInAHandleIsSavedUnderItsHeader) {
  WorkFolder folder;
  auto run = RunHere(EmsMachine(2, kPage + 0x100, kLetter), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Recovery, EmsHeader("03", "001", "00FB") + kLow + kLetter + kLow);
  EXPECT_NE(run.Screen.find("  Recovered text put in file PIL.K  "), std::string::npos);
  EXPECT_EQ(pilk::EmsDriverFreePages().size(), 1u) << "the reserved page is given back";
  EXPECT_EQ(pilk::EmsDriverHandles().size(), 2u);
}

TEST(EmsEndToEnd, TextFromTheFirstChunkIntoTheSecondIsSavedWithoutGap) {
  // The hit lies in the second chunk; the walk back refills from (0, 0).
  WorkFolder folder;
  std::string text = LongText(20000) + kLetter + LongText(8000);
  auto run = RunHere(EmsMachine(3, 100, text), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Recovery.size(), EmsHeader("03", "000", "005F").size() + 5 + text.size() + 5);
  EXPECT_TRUE(run.Recovery == EmsHeader("03", "000", "005F") + kLow + text + kLow);
}

TEST(EmsEndToEnd, TextAcrossSeveralChunksAndPages) {
  WorkFolder folder;
  std::string text = LongText(40000) + kLetter + LongText(20000);
  auto run = RunHere(EmsMachine(5, kPage + 5000, text), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Recovery == EmsHeader("03", "001", "1383") + kLow + text + kLow);
}

TEST(EmsEndToEnd, TextRunningToTheHandlesLastByteEndsThere) {
  WorkFolder folder;
  std::string text = LongText(3000) + kLetter;
  std::uint32_t at = 2 * kPage - static_cast<std::uint32_t>(text.size());
  auto run = RunHere(EmsMachine(2, at, text), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  char offset[5];
  std::snprintf(offset, sizeof offset, "%04X", at - kPage - 5);
  EXPECT_TRUE(run.Recovery == EmsHeader("03", "001", offset) + kLow + text);
}

TEST(EmsEndToEnd, RefusedHitShowsItsPageAndOffset) {
  WorkFolder folder;
  auto run = RunHere(EmsMachine(2, kPage + 0x345, kLetter), "lighthouse", "n");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_FALSE(run.RecoveryExists);
  EXPECT_NE(pilk_test::DumpRow(run.Screen, 14).find(" At Page: 001, Offset: 0345 h "), std::string::npos)
      << pilk_test::DumpRow(run.Screen, 14);
}

}  // namespace

// --- The demo machine: all three regions ------------------------------------------

#include "machines/demo/demo_machine.h"

namespace {

using pilk_test::Records;

// The bytes of the demo machine's physical memory from address on.
std::string MemoryBytes(const pilk::PhysicalMemory& memory, std::uint64_t address, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(memory.Read(address + i));
  return bytes;
}

// A record's body: the five bytes before the text (the top takes them), the
// text whole, and at most a few bytes after it.
void ExpectTextFromTop(const std::string& body, const std::string& text) {
  ASSERT_GE(body.size(), 5 + text.size());
  EXPECT_TRUE(body.compare(5, text.size(), text) == 0) << "the text follows the top's five bytes";
  EXPECT_LE(body.size(), 5 + text.size() + 10);
}

TEST(DemoEndToEnd, OneSaveInEachOfTheThreeRegions) {
  WorkFolder folder;
  const pilk::MachineDesc demo = pilk::DemoMachine(kProgramDataBytes);
  auto run = RunHere(demo, pilk::demo::SharedPhrase, "yyy");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Screen.find("  Recovered text put in file PIL.K  "), std::string::npos);
  auto records = Records(run.Recovery);
  ASSERT_EQ(records.size(), 3u);
  const pilk::PhysicalMemory& memory = *demo.Memory;

  // Conventional memory: the letter, from five bytes before it.
  // (The segment is the one the chunk that held the hit was read in.)
  const std::uint32_t letterTop = pilk::demo::LetterLinear - 5;
  EXPECT_EQ(records[0].Fields, "RAM address: 53FB:E05B");
  EXPECT_EQ(0x53FBu * 16 + 0xE05B, letterTop);
  EXPECT_EQ(records[0].Body, MemoryBytes(memory, letterTop, records[0].Body.size()));
  ExpectTextFromTop(records[0].Body, pilk::demo::Letter());

  // Extended memory: the mail in the free memory the reservation took
  // (handle 2A50, the next after the four blocks of other programs).
  const std::uint32_t mailTop = pilk::demo::MailLinear - 5;
  char xms[64];
  std::snprintf(xms, sizeof xms, "XMS Handle: 2A50 h,  Address: %07X", mailTop);
  EXPECT_EQ(records[1].Fields, xms);
  EXPECT_EQ(records[1].Body, MemoryBytes(memory, mailTop, records[1].Body.size()));
  ExpectTextFromTop(records[1].Body, pilk::demo::MailText());

  // Expanded memory: the notes in the pages the reservation took (handle
  // 04), which hold the unallocated pages in their order.
  const std::uint32_t notesTop = pilk::demo::NotesOffset - 5;
  char ems[64];
  std::snprintf(ems, sizeof ems, "EMS Handle: 04 h,  Page: %03X h,  Offset: %04X", notesTop / kPage, notesTop % kPage);
  EXPECT_EQ(records[2].Fields, ems);
  std::string handleBytes;
  for (std::size_t i = 0; i < records[2].Body.size(); ++i) {
    std::uint32_t at = notesTop + static_cast<std::uint32_t>(i);
    handleBytes.push_back(static_cast<char>(memory.Read(demo.EmsFreePages.at(at / kPage) + at % kPage)));
  }
  EXPECT_EQ(records[2].Body, handleBytes);
  ExpectTextFromTop(records[2].Body, pilk::demo::NotesText());

  // Everything is given back.
  EXPECT_EQ(pilk::XmsDriverBlocks().size(), demo.XmsBlocks.size());
  EXPECT_EQ(pilk::EmsDriverFreePages().size(), demo.EmsFreePages.size());
  EXPECT_EQ(pilk::XmsDriverLocalA20Count(), 0);
}

}  // namespace
