// Whole runs that find and save text in expanded memory; PIL.K byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "platform/ems_driver.h"
#include "run_program.h"

namespace {

using memory_fixture::AddEms;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using testing_machine::LowOnlyMachine;
using testing_run::RunHere;
using testing_run::WorkFolder;

constexpr std::uint32_t kPage = 16384;

const std::string kLetter =
    "lighthouse keeper wrote back at last, and he says the lamp still turns every night.\r\n"
    "We will come in the spring when the roads are dry again.\r\n";
const std::string kLow(5, '\x04');

std::string EmsHeader(const char* handle, const char* page, const char* offset) {
  return std::string("\x0A\x0D\x0A\x0D   *** PILK V3.2 (EMS Handle: ") + handle + " h,  Page: " + page +
         " h,  Offset: " + offset + " h)  ***   \x0A\x0D\x0A\x0D";
}

std::string LongText(std::size_t n) {
  const std::string line = "the quick brown fox jumps over the lazy dog again and again.\r\n";
  std::string text;
  while (text.size() < n) text += line;
  text.resize(n);
  return text;
}

// A machine with EMS handle 3 of the given bytes (pages of bytes that score
// 5 where the text is not), its pages in reverse order in the image, and
// free pages holding zero bytes.
pilk::MachineDesc EmsMachine(std::uint32_t pages, std::uint32_t at, const std::string& text, std::uint32_t freePages = 1) {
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
  EXPECT_NE(testing_run::DumpRow(run.Screen, 14).find(" At Page: 001, Offset: 0345 h "), std::string::npos)
      << testing_run::DumpRow(run.Screen, 14);
}

}  // namespace
