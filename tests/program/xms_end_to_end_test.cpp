// Whole runs that find and save text in extended memory: raw images and
// machines with blocks of other programs; PIL.K byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "machines/machines.h"
#include "platform/xms_driver.h"
#include "support/letters.h"
#include "support/memory_fixture.h"
#include "support/program_data.h"
#include "support/recovery_records.h"
#include "support/run_program.h"
#include "support/screen_rows.h"
#include "support/temp_folder.h"

namespace {

using memory_fixture::Fill;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using memory_fixture::XmsMachine;
using pilk_test::DumpRow;
using pilk_test::kLetter;
using pilk_test::LongText;
using pilk_test::WorkFolder;
using pilk_test::XmsHeader;
using testing_machine::Put;
using testing_machine::VectorMemory;
using testing_run::RunHere;

const std::string kLow(5, '\x04');  // five bytes that score 5: the top takes them, the save ends after them

// Conventional memory of zeros, extended memory of bytes that score 5.
std::vector<std::uint8_t> ExtendedImage(std::uint32_t extendedKB) {
  auto image = ImageWithExtended(extendedKB);
  Fill(image, kExtendedStart, std::size_t{extendedKB} * 1024, 0x04);
  return image;
}

pilk::MachineDesc RawImageMachine(std::vector<std::uint8_t> image) {
  return pilk::MachineFromMemory(std::make_shared<VectorMemory>(std::move(image)));
}

TEST(XmsEndToEnd, RawImageTextInExtendedMemoryIsSavedUnderItsHeader) {
  WorkFolder folder;
  auto image = ExtendedImage(256);
  Put(image, 0x120000, kLetter);
  auto run = RunHere(RawImageMachine(image), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  // The image's extended memory is one free stretch, which the reservation takes.
  EXPECT_EQ(run.Recovery, XmsHeader("2A40", "011FFFB") + kLow + kLetter + kLow);
  EXPECT_NE(run.Screen.find("  Recovered text put in file PIL.K  "), std::string::npos);
  EXPECT_TRUE(pilk::XmsDriverBlocks().empty()) << "the reservation is given back";
  EXPECT_EQ(pilk::XmsDriverLocalA20Count(), 0) << "the A20 line is off again";
}

TEST(XmsEndToEnd, TextAcrossChunksIsSavedWithoutGapOrRepeat) {
  WorkFolder folder;
  auto image = ExtendedImage(256);
  std::string text = LongText(20000) + kLetter + LongText(30000);
  Put(image, 0x120000, text);
  auto run = RunHere(RawImageMachine(image), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Recovery.size(), XmsHeader("2A40", "011FFFB").size() + 5 + text.size() + 5);
  EXPECT_TRUE(run.Recovery == XmsHeader("2A40", "011FFFB") + kLow + text + kLow);
}

TEST(XmsEndToEnd, TextRunningToTheBlocksLastByteEndsThere) {
  WorkFolder folder;
  auto image = ExtendedImage(64);
  std::string text = LongText(3000) + kLetter;
  Put(image, image.size() - text.size(), text);
  auto run = RunHere(RawImageMachine(image), "lighthouse", "y");
  EXPECT_EQ(run.ExitCode, 0);
  char address[8];
  std::snprintf(address, sizeof address, "%07zX", image.size() - text.size() - 5);
  EXPECT_TRUE(run.Recovery == XmsHeader("2A40", address) + kLow + text);
}

TEST(XmsEndToEnd, RefusedHitShowsItsLinearAddressAndTheSearchGoesOn) {
  WorkFolder folder;
  auto image = ExtendedImage(256);
  Put(image, 0x120000, kLetter);
  auto run = RunHere(RawImageMachine(image), "lighthouse", "n");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_FALSE(run.RecoveryExists);
  EXPECT_NE(DumpRow(run.Screen, 14).find(" Found at: 0120000 h "), std::string::npos) << DumpRow(run.Screen, 14);
  EXPECT_NE(run.Screen.find(" Text not found "), std::string::npos);
}

TEST(XmsEndToEnd, BlocksOfOtherProgramsThenTheReservedOne) {
  WorkFolder folder;
  auto image = ExtendedImage(256);
  std::string stale = "lighthouse keeper (an old copy in the disk cache) with more words after it.\r\n";
  Put(image, kExtendedStart + 0x1000, stale);
  Put(image, 0x130000, kLetter);
  auto machine = XmsMachine(image, {{0x2A40, kExtendedStart, 16, 0, "disk cache"}});
  auto run = RunHere(machine, "lighthouse", "ny");
  EXPECT_EQ(run.ExitCode, 0);
  // The reserved block got the next handle number.
  EXPECT_EQ(run.Recovery, XmsHeader("2A44", "012FFFB") + kLow + kLetter + kLow);
  EXPECT_EQ(pilk::XmsDriverBlocks().size(), 1u) << "only the cache's block is left";
}

TEST(XmsEndToEnd, BreakKeyAtTheQuestionStillGivesTheBlockBack) {
  WorkFolder folder;
  auto image = ExtendedImage(256);
  Put(image, 0x120000, kLetter);
  auto run = RunHere(RawImageMachine(image), "lighthouse", "{Break}");
  EXPECT_EQ(run.ExitCode, 255);
  EXPECT_TRUE(pilk::XmsDriverBlocks().empty());
  EXPECT_EQ(pilk::XmsDriverLocalA20Count(), 0);
}

}  // namespace

// --- The demo machine -----------------------------------------------------------

#include "machines/demo/demo_machine.h"

namespace {

TEST(XmsEndToEnd, DemoMachineMinutesInTheEditorsBlock) {
  WorkFolder folder;
  const pilk::MachineDesc demo = pilk::DemoMachine(kProgramDataBytes);
  const std::string minutes = pilk::demo::MinutesText();
  auto run = RunHere(demo, "MINUTES OF THE HARBOUR TRUST", "y");
  EXPECT_EQ(run.ExitCode, 0);
  std::uint16_t editorHandle = 0;
  for (const auto& b : demo.XmsBlocks)
    if (b.Linear == pilk::demo::EditorXmsLinear) editorHandle = b.Handle;
  ASSERT_NE(editorHandle, 0);
  char handle[5], address[8];
  std::snprintf(handle, sizeof handle, "%04X", editorHandle);
  const std::uint32_t top = pilk::demo::MinutesLinear - 5;
  std::snprintf(address, sizeof address, "%07X", top);
  const std::string header = XmsHeader(handle, address);
  ASSERT_GE(run.Recovery.size(), header.size() + 5 + minutes.size());
  EXPECT_EQ(run.Recovery.substr(0, header.size()), header);
  std::string body = run.Recovery.substr(header.size());
  for (std::size_t i = 0; i < body.size(); ++i)
    ASSERT_EQ(static_cast<std::uint8_t>(body[i]), demo.Memory->Read(top + i)) << "byte " << i << " of the text";
  EXPECT_TRUE(body.compare(5, minutes.size(), minutes) == 0);
  EXPECT_LE(body.size(), 5 + minutes.size() + 10);
}

}  // namespace

#include <fstream>

namespace {

// A snapshot whose only block is one of 0 KB that another program holds in
// the middle of the free extended memory, with the letter on both sides of
// it: the block holds no byte, so the reservation takes the free memory on
// both sides and the search meets both letters, the nearer one first.
TEST(XmsEndToEnd, BlockOfNoBytesInsideTheFreeMemoryHidesNoText) {
  WorkFolder folder;
  auto image = ExtendedImage(256);  // extended memory 0x110000-0x14FFFF
  Put(image, 0x114000, kLetter);    // 64 KB of free memory below the block
  Put(image, 0x130000, kLetter);    // 192 KB above it
  std::ofstream(folder.Path() / "memory.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(folder.Path() / "machine.json") << R"({
    "format": 1, "image": "memory.bin", "a20_enabled": false, "ems": null,
    "xms": { "blocks": [ { "handle": "0x2A40", "address": "0x120000", "size_kb": 0, "note": "empty" } ] }
  })";
  const pilk::MachineDesc machine = pilk::LoadMachine((folder.Path() / "machine.json").string(), kProgramDataBytes);
  const struct {
    const char* keys;
    const char* top;
  } cases[] = {
      {"y", "0113FFB"},   // the letter below the block
      {"ny", "012FFFB"},  // that one refused, the letter above it
  };
  for (const auto& c : cases) {
    std::filesystem::remove("PIL.K");
    auto run = RunHere(machine, "lighthouse", c.keys);
    EXPECT_EQ(run.ExitCode, 0) << c.keys;
    // The reservation's block comes 4 above the snapshot's handle.
    EXPECT_EQ(run.Recovery, XmsHeader("2A44", c.top) + kLow + kLetter + kLow) << c.keys;
  }
}

}  // namespace
