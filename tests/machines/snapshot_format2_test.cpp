// Snapshot format 2: the XMS driver's free memory as explicit pieces. Only
// those pieces and the blocks are XMS memory; EMS pages may lie in the rest
// of the extended memory range; --describe, --export-machine and a whole run
// see the machine so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/xms_driver.h"
#include "support/elf_core_builder.h"
#include "support/export_read_back.h"
#include "support/load_refusal.h"
#include "support/pilk_binary.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

using namespace pilk_test;
using nlohmann::json;

// 2 MB: 640 KB in the BIOS word, bytes that score 5 from 0x110000 on (they
// end a text on either side), the letter at 0x140100, the minutes at
// 0x160100 and the notes at 0x1A0100.
const std::string kLetter = "lighthouse keeper wrote back at last, and he says the lamp still turns every night.\r\n";
const std::string kMinutes = "lighthouse committee minutes: the lamp is to be repaired before the winter storms.\r\n";
const std::string kNotes = "lighthouse notes of the keeper: oil for the lamp, wicks, and a new brass handle.\r\n";

Bytes Memory() {
  Bytes b(0x200000, 0);
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  std::fill(b.begin() + 0x110000, b.end(), 0x04);
  std::copy(kLetter.begin(), kLetter.end(), b.begin() + 0x140100);
  std::copy(kMinutes.begin(), kMinutes.end(), b.begin() + 0x160100);
  std::copy(kNotes.begin(), kNotes.end(), b.begin() + 0x1A0100);
  return b;
}

// A pool shared by both drivers, as DOSBox has it: a block at 0x120000, free
// XMS memory at 0x140000 (64 KB), EMS pages at 0x1A0000 in the middle of the
// range; 0x160000-0x19FFFF is neither.
json Pool() {
  return json::parse(R"({
    "format": 2,
    "name": "shared pool",
    "image": "m.bin",
    "a20_enabled": false,
    "xms": {
      "blocks": [{"handle": "0x2A40", "address": "0x120000", "size_kb": 32, "note": "cache"}],
      "free": [{"address": "0x140000", "size_kb": 64}]
    },
    "ems": {"handles": [{"handle": 1, "pages": [{"from": "0x1A0000", "count": 2}], "note": "editor"}]}
  })");
}

class Format2Test : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("m.bin", Memory()); }
  std::string Write(const json& j, const std::string& name = "pool.json") { return dir_.Write(name, j.dump(2)); }
  pilk_test::TempFolder dir_{"format2"};
};

TEST_F(Format2Test, FreePiecesAreTheDriversFreeMemoryAndTheSpanItsExtendedMemory) {
  const pilk::MachineDesc m = pilk::LoadMachine(Write(Pool()), kProgramDataBytes);
  ASSERT_TRUE(m.XmsFree);
  ASSERT_EQ(m.XmsFree->size(), 1u);
  EXPECT_EQ((*m.XmsFree)[0].Linear, 0x140000u);
  EXPECT_EQ((*m.XmsFree)[0].SizeKB, 64u);
  EXPECT_EQ(m.ExtendedStart, 0x120000u) << "from the lowest block or piece";
  EXPECT_EQ(m.ExtendedEnd, 0x150000u) << "to the end of the highest";

  pilk::InstallMachine(m);
  const auto free = pilk::XmsDriverFreeMemory();
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0].Linear, 0x140000u);
  EXPECT_EQ(free[0].Size, 64u * 1024);
}

TEST_F(Format2Test, DescribeSaysWhatIsFreeAndWhatIsNoXmsMemory) {
  json j = Pool();
  j["xms"]["extended_memory"] = {{"start", "0x110000"}, {"end", "0x200000"}};
  EXPECT_EQ(pilk::DescribeMachine(pilk::LoadMachine(Write(j), kProgramDataBytes)),
            "Machine: shared pool\n"
            "Image: raw image, " +
                dir_.File("m.bin") +
                "\n"
                "Size: memory up to 0x200000, 2048 KB held in 1 segment\n"
                "Segments:\n"
                "  00000000-001FFFFF        2048 KB  RAM\n"
                "\n"
                "Conventional memory: 640 KB (the BIOS word at 0040:0013), LowTop A000:0000\n"
                "A20 line: disabled at start\n"
                "XMS driver: present, extended memory 00110000-001FFFFF (960 KB)\n"
                "  Handle  First     Last      Size KB  Locks  Note\n"
                "  2A40    00120000  00127FFF       32      0  cache\n"
                "  Free: 64 KB at 00140000-0014FFFF\n"
                "  Not XMS memory: 864 KB of the extended memory, neither block nor free\n"
                "EMS driver: present, header at segment C800\n"
                "  Handle  Pages  Note\n"
                "  00          0  the system's handle\n"
                "  01          2  editor\n"
                "  Free pages: 0 of 2\n"
                "Program data: not in this machine's memory\n");
}

// Only the pieces are reserved and searched as XMS memory; the EMS pages in
// the range are searched as the EMS handle's; the rest is not searched.
TEST_F(Format2Test, ARunSearchesTheFreePiecesAndTheEmsPagesButNotTheRest) {
  const pilk::MachineDesc m = pilk::LoadMachine(Write(Pool()), kProgramDataBytes);
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(m, "lighthouse", "yyyy");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Recovery.find(kLetter), std::string::npos) << "the free piece, reserved";
  EXPECT_NE(run.Recovery.find("XMS Handle: 2A44 h,  Address: 01400FB h"), std::string::npos) << run.Recovery;
  EXPECT_NE(run.Recovery.find(kNotes), std::string::npos) << "the EMS pages";
  EXPECT_EQ(run.Recovery.find(kMinutes), std::string::npos) << "neither block nor free: not searched";
}

// Left out, the range spans the blocks and pieces exactly, whole KB or not;
// given, it must still be whole KB. Export leaves it out again.
TEST_F(Format2Test, ASpanLeftOutNeedNotBeWholeKB) {
  json j = Pool();
  j["xms"]["blocks"][0] = {{"handle", "0x2A40"}, {"address", "0x110001"}, {"size_kb", 1}};
  j["xms"]["free"][0] = {{"address", "0x140000"}, {"size_kb", 16}};
  const pilk::MachineDesc m = pilk::LoadMachine(Write(j), kProgramDataBytes);
  EXPECT_EQ(m.ExtendedStart, 0x110001u);
  EXPECT_EQ(m.ExtendedEnd, 0x144000u);
  pilk_test::WorkFolder folder;
  const auto run = testing_run::RunHere(m, "lighthouse", "yyyy");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Recovery.find(kLetter), std::string::npos) << "the free piece, reserved and searched";

  const ReadBack exported = ExportAndReadBack(m, dir_.File("out"));
  EXPECT_FALSE(exported.Snapshot["xms"].contains("extended_memory"));
  EXPECT_EQ(exported.Machine.ExtendedEnd, 0x144000u);

  j["xms"]["extended_memory"] = {{"start", "0x110001"}, {"end", "0x144000"}};
  const std::string refusal = Refusal(Write(j));
  EXPECT_NE(refusal.find("xms.extended_memory: is not a whole number of KB (212991 bytes)"), std::string::npos)
      << refusal;
}

// A free list of hundreds of thousands of pieces, about the most that a
// snapshot's limit of values lets it list, is read, described and searched
// as one of a few pieces is. The pieces of 1 KB with a KB between them lie
// in a sparse image of 650 MB; the largest, the Pool's 64 KB with the
// letter in it, is listed last.
TEST_F(Format2Test, ASnapshotOfHundredsOfThousandsOfPiecesIsDescribedAndSearched) {
  constexpr std::uint32_t Pieces = 330'000;
  constexpr std::uint64_t First = 0x200000;
  constexpr std::uint64_t Stride = 2048;
  constexpr std::uint64_t End = First + Pieces * Stride;
  dir_.Write("wide.bin", Memory());
  std::filesystem::resize_file(dir_.File("wide.bin"), End);
  std::string text = R"({"format": 2, "name": "many pieces", "image": "wide.bin", "a20_enabled": false, "ems": null,
    "xms": {"blocks": [{"handle": "0x2A40", "address": "0x120000", "size_kb": 32}], "free": [)";
  for (std::uint32_t k = Pieces; k-- > 0;)
    text += R"({"address": )" + std::to_string(First + k * Stride) + R"(, "size_kb": 1}, )";
  text += R"({"address": "0x140000", "size_kb": 64}]}})";
  ASSERT_LT(text.size(), std::size_t{16} << 20);
  const std::string snapshot = dir_.Write("pieces.json", text);

  const pilk_test::Outcome described = pilk_test::RunPilk(dir_.Path(), {"--describe", "--machine", snapshot});
  ASSERT_EQ(described.Code, 0) << described.Err;
  EXPECT_NE(described.Out.find("  Free: 330064 KB in 330001 pieces: 00140000-0014FFFF (64 KB, the largest), "
                               "00200000-002003FF (1 KB), 00200800-00200BFF (1 KB), "),
            std::string::npos);
  EXPECT_NE(described.Out.find(", 28687800-28687BFF (1 KB)\n"), std::string::npos) << "the last piece";
  EXPECT_NE(described.Out.find("Warning: 330000 KB of free XMS memory lie outside PILK's reservation "
                               "(64 KB at 00140000-0014FFFF): not searched\n"),
            std::string::npos);

  // The reservation takes the largest piece, where the letter lies.
  const pilk_test::Outcome listed =
      pilk_test::RunPilk(dir_.Path(), {"--list-hits", "--format", "json", "--machine", snapshot, "lighthouse"});
  ASSERT_EQ(listed.Code, 0) << listed.Err;
  const json hit = json::parse(listed.Out.substr(0, listed.Out.find('\n')));
  EXPECT_EQ(hit["region"], "xms");
  EXPECT_EQ(hit["address"], "00140100");
  EXPECT_EQ(hit["handle"], "2A44");
}

TEST_F(Format2Test, ExportWritesFormat2WhenTheMachineNeedsItAndLoadsBackTheSame) {
  json j = Pool();
  j["xms"]["free"].push_back({{"address", "0x150000"}, {"size_kb", 16}});
  const pilk::MachineDesc original = pilk::LoadMachine(Write(j), kProgramDataBytes);
  const ReadBack back = ExportAndReadBack(original, dir_.File("out"));
  EXPECT_EQ(back.Snapshot["format"], 2);
  EXPECT_EQ(back.Snapshot["xms"]["free"], json::parse(R"([{"address": "0x00140000", "size_kb": 64},
                                                          {"address": "0x00150000", "size_kb": 16}])"));
  EXPECT_EQ(MachinePart(back.Machine), MachinePart(original));
  ASSERT_TRUE(back.Machine.XmsFree);
  EXPECT_EQ(back.Machine.XmsFree->size(), 2u);

  // The same machine without a list of free pieces needs format 1 only.
  pilk::MachineDesc plain = pilk::LoadMachine(dir_.File("m.bin"), kProgramDataBytes);
  std::ifstream again(pilk::ExportMachine(plain, dir_.File("plain"), kProgramDataBytes));
  const json one = json::parse(again);
  EXPECT_EQ(one["format"], 1);
  EXPECT_FALSE(one["xms"].contains("free"));
}

TEST_F(Format2Test, BrokenFreeListsAreRefusedNamingThePiece) {
  const auto edited = [&](const std::function<void(json&)>& edit) {
    json j = Pool();
    edit(j);
    return j;
  };
  const struct {
    const char* name;
    json snapshot;
    const char* message;
  } cases[] = {
      {"not a list", edited([](json& j) { j["xms"]["free"] = "0x140000"; }), "xms.free: must be a list, not a string"},
      {"key typo", edited([](json& j) { j["xms"]["free"][0]["size"] = 1; }),
       "xms.free[0]: unknown key \"size\" (known here: address, size_kb)"},
      {"no size", edited([](json& j) { j["xms"]["free"][0].erase("size_kb"); }), "xms.free[0].size_kb: is missing"},
      {"0 KB", edited([](json& j) { j["xms"]["free"][0]["size_kb"] = 0; }),
       "xms.free[0].size_kb: a free piece holds at least 1 KB"},
      {"past the image", edited([](json& j) {
         j["xms"]["free"].push_back({{"address", "0x1F0000"}, {"size_kb", 128}});
       }),
       "xms.free[1]: 0x1F0000-0x20FFFF reaches past the RAM that the image holds there"},
      {"below extended memory", edited([](json& j) { j["xms"]["free"][0]["address"] = "0x100000"; }),
       "xms.free[0]: 0x100000-0x10FFFF lies outside the XMS driver's extended memory 0x110000-0x127FFF"},
      {"outside the given range", edited([](json& j) {
         j["xms"]["extended_memory"] = {{"start", "0x110000"}, {"end", "0x148000"}};
       }),
       "xms.free[0]: 0x140000-0x14FFFF lies outside the XMS driver's extended memory 0x110000-0x147FFF"},
      {"two pieces share a byte", edited([](json& j) {
         j["xms"]["free"].push_back({{"address", "0x14FC00"}, {"size_kb", 4}});
       }),
       "xms.free[1] at 0x14FC00-0x150BFF: overlaps xms.free[0] at 0x140000-0x14FFFF"},
      {"a piece over a block", edited([](json& j) { j["xms"]["free"][0]["address"] = "0x127C00"; }),
       "xms.free[0] at 0x127C00-0x137BFF: overlaps xms.blocks[0] (handle 10816) at 0x120000-0x127FFF"},
      {"an EMS page over a piece", edited([](json& j) {
         j["ems"]["handles"][0]["pages"][0] = {{"from", "0x14C000"}, {"count", 2}};
       }),
       "ems.handles[0] (handle 1) page 0 at 0x14C000-0x14FFFF: overlaps xms.free[0] at 0x140000-0x14FFFF"},
      {"a block past the image", edited([](json& j) {
         j["xms"]["blocks"].push_back({{"handle", 9}, {"address", "0x1F8000"}, {"size_kb", 64}});
       }),
       "xms.blocks[1] (handle 9): 0x1F8000-0x207FFF reaches past the RAM that the image holds there"},
      {"an EMS page in conventional memory", edited([](json& j) { j["ems"]["handles"][0]["pages"][0] = "0x90000"; }),
       "ems.handles[0] (handle 1) page 0: 0x90000 lies in conventional memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.snapshot, "broken.json");
    const std::string what = Refusal(path);
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
  }
}

// A capture program on DOS writes an 8.3 name: the content says snapshot.
TEST_F(Format2Test, ASnapshotIsRecognisedByItsContentWhateverItsName) {
  const std::string text = Pool().dump(2);
  for (const std::string& form : {text, "  \r\n\t" + text, "\xEF\xBB\xBF" + text}) {
    const std::string path = dir_.Write("MACHINE.JSN", form);
    const pilk::MachineDesc m = pilk::LoadMachine(path, kProgramDataBytes);
    EXPECT_EQ(m.Name, "shared pool");
    EXPECT_TRUE(m.XmsFree);
  }
  // Broken, it is refused as the snapshot it is, not read as an image.
  EXPECT_EQ(Refusal(dir_.Write("BROKEN.JSN", std::string("{\"format\": 2,")))
                .rfind(dir_.File("BROKEN.JSN") + ": not valid JSON", 0),
            0u);
  EXPECT_EQ(Refusal(dir_.Write("LATER.JSN", std::string("{\"format\": \"0x9\", \"capture\": {}}"))),
            dir_.File("LATER.JSN") + ": format: format 9 is not known (this PILK reads formats 1 and 2)")
      << "a later format is named as such, not refused for its keys";
}

// One byte too large, a snapshot is refused as too large for one whatever
// its name, not read as a raw image (whose BIOS word would be two blanks).
TEST_F(Format2Test, ASnapshotOneByteTooLargeIsRefusedAsSuchWhateverItsName) {
  std::string text = Pool().dump(2);
  text.resize((std::size_t{16} << 20) + 1, ' ');
  const std::string tooLarge = ": is too large for a snapshot (16777217 bytes; a snapshot holds at most 16777216)";
  for (const std::string name : {"big.json", "BIG.JSN", "big.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.Write(name, text);
    EXPECT_EQ(Refusal(path), path + tooLarge);
    const pilk_test::Outcome run = pilk_test::RunPilk(dir_.Path(), {"--describe", "--machine", path});
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Err, "pilk: " + path + tooLarge + "\n");
  }
  // Named as a snapshot's image, it is a snapshot, no image.
  json j = Pool();
  j["image"] = "BIG.JSN";
  EXPECT_NE(Refusal(Write(j)).find("image: \"BIG.JSN\" holds a snapshot; the image is a raw image or an ELF core"),
            std::string::npos);
}

// A raw image whose first byte is '{' (an interrupt vector's offset) is
// still an image: it holds zero bytes, which no snapshot does.
TEST_F(Format2Test, ARawImageThatStartsWithABraceIsStillAnImage) {
  Bytes image = Memory();
  image[0] = '{';
  const pilk::MachineDesc m = pilk::LoadMachine(dir_.Write("brace.bin", image), kProgramDataBytes);
  EXPECT_EQ(m.Memory->Kind(), "raw image");
  EXPECT_EQ(m.Memory->Read(0), '{');
  // A snapshot may not name another snapshot as its image, by name or by content.
  dir_.Write("OTHER.JSN", Pool().dump());
  json j = Pool();
  j["image"] = "OTHER.JSN";
  EXPECT_NE(Refusal(Write(j)).find("image: \"OTHER.JSN\" holds a snapshot; the image is a raw image or an ELF core"),
            std::string::npos);
}

// Format 1 keeps its rule: EMS pages may not lie in the extended memory,
// all of which is the XMS driver's.
TEST_F(Format2Test, Format1StillGivesAllExtendedMemoryToTheXmsDriver) {
  json j = Pool();
  j["format"] = 1;
  j["xms"].erase("free");
  EXPECT_NE(Refusal(Write(j)).find("overlaps the XMS driver's free memory"), std::string::npos);
  json two = Pool();
  two["xms"].erase("free");
  EXPECT_NE(Refusal(Write(two)).find("overlaps the XMS driver's free memory"), std::string::npos)
      << "format 2 without a list of free pieces reads as format 1";
}

}  // namespace
