// Machine snapshots: what a good snapshot gives the machine, and each broken
// form refused with the snapshot, the entry and the problem named.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/elf_core_builder.h"
#include "support/load_refusal.h"
#include "support/program_data.h"
#include "support/temp_folder.h"

namespace {

using namespace pilk_test;
using nlohmann::json;
using namespace std::string_literals;

// 2 MB of memory, 640 KB in the BIOS word.
Bytes Memory2MB() {
  Bytes b = Pattern(0x200000, 3);
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  return b;
}

// A machine with both drivers: XMS over 0x110000-0x17FFFF, EMS pages above.
json FullSnapshot() {
  return json::parse(R"({
    "format": 1,
    "name": "test PC",
    "image": "m.bin",
    "bios_memory_kb": 512,
    "a20_enabled": true,
    "program_data_segment": "0x2000",
    "xms": {
      "extended_memory": {"start": "0x110000", "end": "0x180000"},
      "blocks": [
        {"handle": "0x0010", "address": "0x110000", "size_kb": 64, "lock_count": 1, "note": "cache"},
        {"handle": 7, "address": 1179648, "size_kb": 0}
      ]
    },
    "ems": {
      "header_segment": "0xD800",
      "handles": [
        {"handle": 3, "pages": ["0x180000", {"from": "0x188000", "count": 3}], "note": "editor"}
      ],
      "free_pages": ["0x184000"]
    }
  })");
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = dir_.Write("m.bin", Memory2MB()); }
  std::string WriteSnapshot(const json& j, const std::string& name = "snap.json") {
    return dir_.Write(name, j.dump(2));
  }
  TempFolder dir_{"snap"};
  std::string image_;
};

TEST_F(SnapshotTest, FullSnapshotGivesEveryPartOfTheMachine) {
  const std::string path = WriteSnapshot(FullSnapshot());
  const pilk::MachineDesc m = pilk::LoadSnapshot(path, kProgramDataBytes);
  ASSERT_TRUE(m.Memory);
  EXPECT_EQ(m.Memory->Kind(), "raw image");
  EXPECT_EQ(m.Memory->End(), 0x200000u);
  EXPECT_EQ(m.Name, "test PC");
  EXPECT_EQ(m.BiosKB, std::optional<std::uint16_t>(512));
  EXPECT_TRUE(m.A20Enabled);
  EXPECT_EQ(m.ProgramDataSegment, std::optional<std::uint16_t>(0x2000));

  EXPECT_TRUE(m.XmsPresent);
  EXPECT_EQ(m.ExtendedStart, 0x110000u);
  EXPECT_EQ(m.ExtendedEnd, 0x180000u);
  ASSERT_EQ(m.XmsBlocks.size(), 2u);
  EXPECT_EQ(m.XmsBlocks[0].Handle, 0x10);
  EXPECT_EQ(m.XmsBlocks[0].Linear, 0x110000u);
  EXPECT_EQ(m.XmsBlocks[0].SizeKB, 64);
  EXPECT_EQ(m.XmsBlocks[0].LockCount, 1);
  EXPECT_EQ(m.XmsBlocks[0].Note, "cache");
  EXPECT_EQ(m.XmsBlocks[1].Handle, 7);
  EXPECT_EQ(m.XmsBlocks[1].Linear, 0x120000u);
  EXPECT_EQ(m.XmsBlocks[1].SizeKB, 0);
  EXPECT_EQ(m.XmsBlocks[1].LockCount, 0);

  EXPECT_TRUE(m.EmsPresent);
  EXPECT_EQ(m.EmsHeaderSegment, std::optional<std::uint16_t>(0xD800));
  ASSERT_EQ(m.EmsHandles.size(), 2u) << "the system's handle 0 joins the listed ones";
  EXPECT_EQ(m.EmsHandles[0].Handle, 0);
  EXPECT_TRUE(m.EmsHandles[0].Pages.empty());
  EXPECT_EQ(m.EmsHandles[1].Handle, 3);
  EXPECT_EQ(m.EmsHandles[1].Pages, (std::vector<std::uint64_t>{0x180000, 0x188000, 0x18C000, 0x190000}));
  EXPECT_EQ(m.EmsHandles[1].Note, "editor");
  EXPECT_EQ(m.EmsFreePages, (std::vector<std::uint64_t>{0x184000}));
}

TEST_F(SnapshotTest, MinimalSnapshotTakesTheImagesOwnValues) {
  const std::string path = WriteSnapshot(
      json::parse(R"({"format": 1, "image": "m.bin", "a20_enabled": false, "xms": {}, "ems": null})"), "plain.json");
  const pilk::MachineDesc m = pilk::LoadSnapshot(path, kProgramDataBytes);
  EXPECT_EQ(m.Name, "plain.json");
  EXPECT_FALSE(m.BiosKB) << "the BIOS word of the image counts";
  EXPECT_FALSE(m.ProgramDataSegment);
  EXPECT_TRUE(m.XmsPresent);
  EXPECT_EQ(m.ExtendedStart, 0x110000u);
  EXPECT_EQ(m.ExtendedEnd, 0x200000u) << "extended memory: the RAM from 0x110000 on, all free";
  EXPECT_TRUE(m.XmsBlocks.empty());
  EXPECT_FALSE(m.EmsPresent);
}

TEST_F(SnapshotTest, ImagePathIsRelativeToTheSnapshotOrAbsolute) {
  std::filesystem::create_directories(dir_.Path() / "sub" / "deeper");
  dir_.Write("sub/deeper/inner.bin", Memory2MB());
  json j = FullSnapshot();
  j["image"] = "deeper/inner.bin";
  EXPECT_EQ(pilk::LoadSnapshot(WriteSnapshot(j, "sub/rel.json"), kProgramDataBytes).Memory->Path(),
            (dir_.Path() / "sub" / "deeper" / "inner.bin").string());
  j["image"] = image_;
  EXPECT_EQ(pilk::LoadSnapshot(WriteSnapshot(j, "sub/abs.json"), kProgramDataBytes).Memory->Path(), image_);
  j["image"] = "name with blanks; $(no shell).bin";
  dir_.Write("sub/name with blanks; $(no shell).bin", Memory2MB());
  EXPECT_EQ(pilk::LoadSnapshot(WriteSnapshot(j, "sub/odd.json"), kProgramDataBytes).Memory->End(), 0x200000u);
}

// A capture copied from a FAT volume (or with mtools) arrives in lower case:
// a name that no file has is looked up again in its folder without regard
// to case, and --describe says which file was taken. Two files that differ
// only by case are refused, both named, whether or not one matches exactly.
TEST_F(SnapshotTest, ImageNameIsFoundWhateverItsCase) {
  const auto describeImage = [](const pilk::MachineDesc& m) {
    const std::string text = pilk::DescribeMachine(m);
    const std::size_t at = text.find("Image: ");
    return text.substr(at, text.find('\n', at) - at);
  };
  std::filesystem::create_directories(dir_.Path() / "fat");
  dir_.Write("fat/memory.bin", Memory2MB());
  json j = FullSnapshot();
  j["image"] = "MEMORY.BIN";
  const std::string snapshot = WriteSnapshot(j, "fat/MACHINE.JSN");
  const pilk::MachineDesc m = pilk::LoadMachine(snapshot, kProgramDataBytes);
  EXPECT_EQ(m.Memory->Path(), (dir_.Path() / "fat" / "memory.bin").string());
  EXPECT_EQ(describeImage(m), "Image: raw image, " + (dir_.Path() / "fat" / "memory.bin").string() +
                                  " (the snapshot names it MEMORY.BIN)");
  j["image"] = "sub/../MeMoRy.BiN";
  std::filesystem::create_directories(dir_.Path() / "fat" / "sub");
  EXPECT_EQ(pilk::LoadMachine(WriteSnapshot(j, "fat/mixed.json"), kProgramDataBytes).Memory->Path(),
            (dir_.Path() / "fat" / "sub" / ".." / "memory.bin").string());

  // Named as it is: no note.
  j["image"] = "memory.bin";
  EXPECT_EQ(describeImage(pilk::LoadMachine(WriteSnapshot(j, "fat/exact.json"), kProgramDataBytes)),
            "Image: raw image, " + (dir_.Path() / "fat" / "memory.bin").string());

  // Relative to the current folder when the snapshot is: the folder's files by their names.
  {
    WorkFolder here;
    std::filesystem::copy_file(dir_.File("fat/memory.bin"), "memory.bin");
    j["image"] = "MEMORY.BIN";
    std::ofstream("MACHINE.JSN") << j.dump();
    EXPECT_EQ(pilk::LoadMachine("MACHINE.JSN", kProgramDataBytes).Memory->Path(), "memory.bin");
  }

  // Two candidates: refused, naming both, also when one is the name as written.
  for (const std::string& name : {std::string("MEMORY.BIN"), std::string("Memory.bin")}) {
    SCOPED_TRACE(name);
    dir_.Write("fat/Memory.bin", Memory2MB());
    j["image"] = name;
    const std::string path = WriteSnapshot(j, "fat/two.json");
    const std::string fat = (dir_.Path() / "fat").string();
    EXPECT_EQ(Refusal(path), path + ": image: \"" + name + "\" could be any of 2 files that differ only by case: " +
                                 fat + "/Memory.bin and " + fat + "/memory.bin; keep the capture's one there");
  }
  // None at all: the name as written is the one that cannot be opened.
  j["image"] = "MEMORY.IMG";
  const std::string none = Refusal(WriteSnapshot(j, "fat/none.json"));
  EXPECT_NE(none.find((dir_.Path() / "fat" / "MEMORY.IMG").string() + ": cannot open"), std::string::npos) << none;
}

// A dump of a DOS with its EMS driver loaded holds the driver's header in
// conventional memory: that header is taken as it is.
TEST_F(SnapshotTest, HeaderThatTheImageHoldsMayLieInConventionalMemory) {
  Bytes memory = Memory2MB();
  std::memcpy(memory.data() + 0x30000 + 10, "EMMXXXX0", 8);
  dir_.Write("m.bin", memory);
  json j = FullSnapshot();
  j["ems"]["header_segment"] = "0x3000";
  const pilk::MachineDesc m = pilk::LoadSnapshot(WriteSnapshot(j), kProgramDataBytes);
  EXPECT_EQ(m.EmsHeaderSegment, std::optional<std::uint16_t>(0x3000));
}

TEST_F(SnapshotTest, ImageMayBeAnElfCore) {
  CoreSpec c;
  c.Segs.push_back({1, 0, 0, Memory2MB(), 0});
  dir_.Write("guest.core", BuildCore(c));
  json j = FullSnapshot();
  j["image"] = "guest.core";
  const pilk::MachineDesc m = pilk::LoadMachine(WriteSnapshot(j), kProgramDataBytes);
  EXPECT_EQ(m.Memory->Kind(), "ELF64 core");
  EXPECT_EQ(m.XmsBlocks.size(), 2u);
}

struct Broken {
  const char* Name;
  std::function<std::string()> Text;  // the snapshot's text
  const char* Message;                // "entry: problem"
};

std::function<std::string()> Edit(std::function<void(json&)> edit) {
  return [edit] {
    json j = FullSnapshot();
    edit(j);
    return j.dump(2);
  };
}
std::function<std::string()> Text(std::string text) {
  return [text] { return text; };
}

TEST_F(SnapshotTest, BrokenSnapshotsAreRefusedNamingEntryAndProblem) {
  const std::vector<Broken> cases = {
      // Form of the file.
      {"not JSON", Text("{\"format\": 1,"), "not valid JSON"},
      {"number too large", Text(R"({"format": 1e999})"), "not valid JSON: number overflow"},
      {"duplicate key", Text(R"({"format": 1, "format": 1})"), "the key \"format\" appears twice"},
      {"not an object", Text("[1, 2]"), "must be an object, not a list"},
      {"missing format", Edit([](json& j) { j.erase("format"); }), "format: is missing"},
      {"unknown format", Edit([](json& j) { j["format"] = 3; }),
       "format: format 3 is not known (this PILK reads formats 1 and 2)"},
      {"format 0", Edit([](json& j) { j["format"] = 0; }), "format: format 0 is not known"},
      {"free in format 1", Edit([](json& j) { j["xms"]["free"] = json::array(); }),
       "xms: unknown key \"free\" (known here: extended_memory, blocks)"},
      {"unknown key", Edit([](json& j) { j["xmss"] = nullptr; }), "unknown key \"xmss\""},
      {"missing xms", Edit([](json& j) { j.erase("xms"); }), "xms: is missing"},
      {"a20 ill-typed", Edit([](json& j) { j["a20_enabled"] = "yes"; }),
       "a20_enabled: must be true or false, not a string"},
      {"image ill-typed", Edit([](json& j) { j["image"] = 5; }), "image: must be a string"},
      {"image absent", Edit([](json& j) { j["image"] = "absent.bin"; }), "absent.bin: cannot open"},
      {"image empty", Edit([](json& j) { j["image"] = ""; }), "image: names no file"},
      {"image with a zero character", Edit([](json& j) { j["image"] = std::string("m.bin\0x", 7); }),
       "image: holds a zero character"},
      {"image a snapshot", Edit([](json& j) { j["image"] = "other.JSON"; }),
       "image: \"other.JSON\" is a snapshot's name"},
      // Numbers.
      {"bios 0", Edit([](json& j) { j["bios_memory_kb"] = 0; }), "bios_memory_kb: 0 KB is no conventional memory size"},
      {"bios 1024", Edit([](json& j) { j["bios_memory_kb"] = 1024; }), "bios_memory_kb: 1024 KB is no conventional"},
      {"bios 16 bits", Edit([](json& j) { j["bios_memory_kb"] = 70000; }),
       "bios_memory_kb: 70000 does not fit 16 bits"},
      {"bios past 64 bits", Text(R"({"format": 1, "image": "m.bin", "a20_enabled": false, "xms": null, "ems": null,
                                   "bios_memory_kb": 99999999999999999999})"),
       "bios_memory_kb: 1e+20 does not fit 16 bits"},
      {"negative past 64 bits", Edit([](json& j) { j["bios_memory_kb"] = -1e20; }),
       "bios_memory_kb: must not be negative"},
      {"data after a zero byte", Text("{\"format\": 1}\0{\"format\": 1}"s),
       "holds a zero byte at offset 13; a snapshot is text"},
      {"zero byte inside", Text("{\"format\": 1, \"image\": \"m.bin\0\", \"a20_enabled\": false}"s),
       "holds a zero byte at offset 29"},
      {"negative", Edit([](json& j) { j["xms"]["blocks"][0]["handle"] = -1; }),
       "xms.blocks[0].handle: must not be negative"},
      {"fraction", Edit([](json& j) { j["xms"]["blocks"][0]["size_kb"] = 1.5; }),
       "xms.blocks[0].size_kb: must be a whole number"},
      {"bad hex", Edit([](json& j) { j["xms"]["blocks"][0]["address"] = "0x11G000"; }),
       "xms.blocks[0].address: \"0x11G000\" is no hexadecimal"},
      {"decimal string", Edit([](json& j) { j["program_data_segment"] = "2000"; }),
       "program_data_segment: \"2000\" is not a number: give a whole number (2000) or hexadecimal digits after 0x "
       "(\"0x2000\")"},
      {"decimal string 640", Edit([](json& j) { j["bios_memory_kb"] = "640"; }),
       "bios_memory_kb: \"640\" is not a number: give a whole number (640) or hexadecimal digits after 0x (\"0x640\")"},
      {"word string", Edit([](json& j) { j["xms"]["blocks"][0]["handle"] = "ten"; }),
       "xms.blocks[0].handle: \"ten\" is not a number: give a whole number (640) or hexadecimal digits after 0x "
       "(\"0x280\")"},
      {"no digits after 0x", Edit([](json& j) { j["xms"]["blocks"][0]["address"] = "0x"; }),
       "xms.blocks[0].address: \"0x\" is not a number"},
      {"upper-case X accepted", Edit([](json& j) { j["program_data_segment"] = "0X7FFF"; }),
       "program_data_segment: segment 7FFF: the program's data"},
      {"data past conventional memory", Edit([](json& j) { j["program_data_segment"] = "0x7FFF"; }),
       "program_data_segment: segment 7FFF: the program's data"},
      {"segment 16 bits", Edit([](json& j) { j["program_data_segment"] = "0x10000"; }),
       "program_data_segment: 65536 does not fit 16 bits"},
      // XMS.
      {"xms ill-typed", Edit([](json& j) { j["xms"] = true; }), "xms: must be an object, not true/false"},
      {"block typo", Edit([](json& j) { j["xms"]["blocks"][1]["sise_kb"] = 1; }),
       "xms.blocks[1]: unknown key \"sise_kb\""},
      {"block missing size", Edit([](json& j) { j["xms"]["blocks"][1].erase("size_kb"); }),
       "xms.blocks[1].size_kb: is missing"},
      {"block size 16 bits", Edit([](json& j) { j["xms"]["blocks"][0]["size_kb"] = 65536; }),
       "xms.blocks[0].size_kb: 65536 does not fit 16 bits"},
      {"lock count 8 bits", Edit([](json& j) { j["xms"]["blocks"][0]["lock_count"] = 256; }),
       "xms.blocks[0].lock_count: 256 does not fit 8 bits"},
      {"address 32 bits", Edit([](json& j) { j["xms"]["blocks"][0]["address"] = "0x100000000"; }),
       "xms.blocks[0].address: 4294967296 does not fit 32-bit"},
      {"xms handle 0", Edit([](json& j) { j["xms"]["blocks"][1]["handle"] = 0; }),
       "xms.blocks[1] (handle 0): handle 0 is no XMS handle"},
      {"xms handle repeated", Edit([](json& j) { j["xms"]["blocks"][1]["handle"] = 16; }),
       "xms.blocks[1] (handle 16): handle 16 is repeated (also xms.blocks[0] (handle 16))"},
      {"blocks overlap", Edit([](json& j) {
         j["xms"]["blocks"][1] = {{"handle", 7}, {"address", "0x11FC00"}, {"size_kb", 2}};
       }),
       "xms.blocks[1] (handle 7) at 0x11FC00-0x1203FF: overlaps xms.blocks[0] (handle 16) at 0x110000-0x11FFFF"},
      {"block past extended memory", Edit([](json& j) {
         j["xms"]["blocks"][1] = {{"handle", 7}, {"address", "0x17FC00"}, {"size_kb", 2}};
       }),
       "xms.blocks[1] (handle 7): 0x17FC00-0x1803FF lies outside the XMS driver's extended memory 0x110000-0x17FFFF"},
      {"block below extended memory", Edit([](json& j) { j["xms"]["blocks"][0]["address"] = "0x100000"; }),
       "xms.blocks[0] (handle 16): 0x100000-0x10FFFF lies outside"},
      {"extended memory past the image", Edit([](json& j) { j["xms"]["extended_memory"]["end"] = "0x200400"; }),
       "xms.extended_memory: 0x110000-0x2003FF reaches past the RAM that the image holds"},
      {"extended memory in the HMA", Edit([](json& j) { j["xms"]["extended_memory"]["start"] = "0x100000"; }),
       "xms.extended_memory: starts at 0x100000"},
      {"extended memory not whole KB", Edit([](json& j) { j["xms"]["extended_memory"]["end"] = "0x17FF00"; }),
       "xms.extended_memory: is not a whole number of KB"},
      {"extended memory backwards", Edit([](json& j) { j["xms"]["extended_memory"]["end"] = "0x100000"; }),
       "xms.extended_memory: ends (0x100000) before it starts"},
      {"extended memory missing end", Edit([](json& j) { j["xms"]["extended_memory"].erase("end"); }),
       "xms.extended_memory.end: is missing"},
      // EMS.
      {"header past the first megabyte", Edit([](json& j) { j["ems"]["header_segment"] = "0xFFFF"; }),
       "ems.header_segment: the driver's header at FFFF:0000 runs past the first megabyte"},
      {"header over the program's data", Edit([](json& j) { j["ems"]["header_segment"] = "0x2000"; }),
       "ems.header_segment: the driver's header at 2000:0000 overlaps the program's data"},
      {"header laid over conventional memory", Edit([](json& j) { j["ems"]["header_segment"] = "0x3000"; }),
       "ems.header_segment: the driver's header at 3000:0000 lies in conventional memory, and the image holds no "
       "header"},
      {"page in conventional memory", Edit([](json& j) { j["ems"]["free_pages"][0] = "0x10000"; }),
       "ems.free_pages[0]: 0x10000 lies in conventional memory (below 0x80000)"},
      {"ems typo", Edit([](json& j) { j["ems"]["free_page"] = json::array(); }), "ems: unknown key \"free_page\""},
      {"pages not a list", Edit([](json& j) { j["ems"]["handles"][0]["pages"] = "0x180000"; }),
       "ems.handles[0].pages: must be a list, not a string"},
      {"ems handle repeated", Edit([](json& j) {
         j["ems"]["handles"].push_back({{"handle", 3}, {"pages", json::array()}});
       }),
       "ems.handles[1] (handle 3): handle 3 is repeated (also ems.handles[0] (handle 3))"},
      {"ems handle 0 repeated", Edit([](json& j) {
         j["ems"]["handles"].push_back({{"handle", 0}, {"pages", {"0x194000"}}});
         j["ems"]["handles"].push_back({{"handle", 0}, {"pages", json::array()}});
       }),
       "ems.handles[2] (handle 0): handle 0 is repeated (also ems.handles[1] (handle 0))"},
      {"ems handle 255", Edit([](json& j) { j["ems"]["handles"][0]["handle"] = 255; }),
       "ems.handles[0] (handle 255): handle 255 is no EMS handle (0 to 254)"},
      {"too many handles", Edit([](json& j) {
         for (int h = 0; h < 256; ++h) j["ems"]["handles"].push_back({{"handle", h + 10}, {"pages", json::array()}});
       }),
       "ems.handles: 257 handles, more than the 255"},
      {"page outside the image", Edit([](json& j) { j["ems"]["free_pages"][0] = "0x1FE000"; }),
       "ems.free_pages[0]: 0x1FE000-0x201FFF lies outside the image's memory"},
      {"pages overlap", Edit([](json& j) { j["ems"]["free_pages"][0] = "0x182000"; }),
       "ems.free_pages[0] at 0x182000-0x185FFF: overlaps ems.handles[0] (handle 3) page 0 at 0x180000-0x183FFF"},
      {"page twice in a handle", Edit([](json& j) { j["ems"]["handles"][0]["pages"].push_back("0x180000"); }),
       "overlaps ems.handles[0] (handle 3) page 0"},
      {"page over a block", Edit([](json& j) { j["ems"]["free_pages"][0] = "0x11C000"; }),
       "ems.free_pages[0] at 0x11C000-0x11FFFF: overlaps xms.blocks[0] (handle 16) at 0x110000-0x11FFFF"},
      {"page in free extended memory", Edit([](json& j) { j["ems"]["free_pages"][0] = "0x150000"; }),
       "ems.free_pages[0] at 0x150000-0x153FFF: overlaps the XMS driver's free memory at 0x120000-0x17FFFF"},
      {"run of no pages", Edit([](json& j) {
         j["ems"]["free_pages"][0] = {{"from", "0x184000"}, {"count", 0}};
       }),
       "ems.free_pages[0].count: a run holds at least one page"},
      {"run count 16 bits", Edit([](json& j) {
         j["ems"]["free_pages"][0] = {{"from", "0x184000"}, {"count", 65536}};
       }),
       "ems.free_pages[0].count: 65536 does not fit 16 bits"},
      {"pages in all past 16 bits", Edit([](json& j) {
         j["ems"]["handles"].push_back({{"handle", 9}, {"pages", {{{"from", "0x40000000"}, {"count", 65533}}}}});
       }),
       "ems: 65538 pages in all do not fit a 16-bit page count"},
      {"run typo", Edit([](json& j) {
         j["ems"]["free_pages"][0] = {{"form", "0x184000"}, {"count", 1}};
       }),
       "ems.free_pages[0]: unknown key \"form\" (known here: from, count)"},
  };
  for (const Broken& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string path = dir_.Write("broken.json", k.Text());
    const std::string what = Refusal(path);
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(k.Message), std::string::npos) << what;
  }
}

// The image's own BIOS word is judged by one rule with one message, read as
// a raw image or through a snapshot that gives no size.
TEST_F(SnapshotTest, BrokenBiosWordGivesOneMessageForARawImageAndASnapshot) {
  const std::string snapshot =
      WriteSnapshot(json::parse(R"({"format": 1, "image": "m.bin", "a20_enabled": false, "xms": null, "ems": null})"));
  for (unsigned word : {0u, 1024u, 0xFFFFu}) {
    SCOPED_TRACE(word);
    Bytes memory = Memory2MB();
    memory[0x413] = static_cast<std::uint8_t>(word & 0xFF);
    memory[0x414] = static_cast<std::uint8_t>(word >> 8);
    dir_.Write("m.bin", memory);
    const std::string problem = ": the image's BIOS word at 0040:0013 holds " + std::to_string(word) +
                                " KB, no conventional memory size (1 to 1023 KB); give bios_memory_kb in a snapshot";
    EXPECT_EQ(Refusal(image_), image_ + problem);
    EXPECT_EQ(Refusal(snapshot), snapshot + problem);
  }
}

// Lists and objects nested n deep around the value of "name".
std::string Nested(int n) {
  return R"({"format": 1, "image": "m.bin", "a20_enabled": false, "xms": null, "ems": null, "name": )" +
         std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']') + "}";
}

// A hostile snapshot costs little: one too large is refused by its size,
// one nested too deep as soon as the parser meets the level too many.
TEST_F(SnapshotTest, HugeOrDeeplyNestedSnapshotsAreRefusedBeforeTheyCostMemory) {
  // Sixteen levels in all are read (and the name then refused as no string).
  EXPECT_NE(Refusal(dir_.Write("deep.json", Nested(15))).find("name: must be a string, not a list"), std::string::npos);
  EXPECT_EQ(Refusal(dir_.Write("deeper.json", Nested(16))),
            dir_.File("deeper.json") + ": nests lists and objects more than 16 deep, where a snapshot needs 6");

  const std::string full = dir_.Write("brackets.json", std::string(16u << 20, '['));
  EXPECT_EQ(Refusal(full), full + ": nests lists and objects more than 16 deep, where a snapshot needs 6");

  std::string many = R"({"format": 1, "name": [0)";
  for (int i = 0; i < (1 << 20); ++i) many += ",0";
  EXPECT_EQ(Refusal(dir_.Write("many.json", many + "]}")),
            dir_.File("many.json") + ": holds more than 1048576 values, more than any snapshot needs");

  const std::string huge = dir_.File("huge.json");
  std::filesystem::resize_file(dir_.Write("huge.json", std::string("[")), (64u << 20));
  EXPECT_EQ(Refusal(huge), huge + ": is too large for a snapshot (67108864 bytes; a snapshot holds at most 16777216)");
}

// An ELF64 core of conventional memory (640 KB in the BIOS word), then
// `count` touching segments of 1 KB from 0x110000, each one byte of the
// file (the same byte) and zeros. Written straight to the file: the program
// headers of millions of segments, built in memory first, would cost
// several times their 56 bytes each.
void WriteCoreOfTouchingSegments(const std::string& path, std::uint64_t count) {
  const std::uint64_t headers = count + 1;
  const std::uint64_t sectionAt = 64 + headers * 56;
  const std::uint64_t dataAt = sectionAt + 64;
  Bytes head(64, 0);
  std::memcpy(head.data(),
              "\x7f"
              "ELF\x02\x01\x01",
              7);
  Put(head, 16, 4, 2);  // ET_CORE
  Put(head, 18, 3, 2);  // EM_386
  Put(head, 20, 1, 4);
  Put(head, 32, 64, 8);         // program headers
  Put(head, 40, sectionAt, 8);  // section header 0 holds their count
  Put(head, 52, 64, 2);
  Put(head, 54, 56, 2);
  Put(head, 56, 0xFFFF, 2);
  Put(head, 58, 64, 2);
  Put(head, 60, 1, 2);
  std::ofstream out(path, std::ios::binary);
  const auto write = [&out](const Bytes& b) {
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  write(head);
  const auto load = [](Bytes& b, std::uint64_t offset, std::uint64_t address, std::uint64_t fileSize,
                       std::uint64_t memSize) {
    const std::size_t at = b.size();
    Put(b, at, 1, 4);  // PT_LOAD
    Put(b, at + 8, offset, 8);
    Put(b, at + 24, address, 8);
    Put(b, at + 32, fileSize, 8);
    Put(b, at + 40, memSize, 8);
    b.resize(at + 56);
  };
  Bytes table;
  load(table, dataAt, 0, 0x500, 0xA0000);
  for (std::uint64_t k = 0; k < count; ++k) {
    load(table, dataAt + 0x500, 0x110000 + k * 1024, 1, 1024);
    if (table.size() >= (1u << 20)) {
      write(table);
      table.clear();
    }
  }
  write(table);
  Bytes section(64, 0);
  Put(section, 44, headers, 4);
  write(section);
  Bytes data(0x501, 0);
  data[0x413] = 0x80;
  data[0x414] = 0x02;
  data[0x500] = 'A';
  write(data);
}

// The RAM under each piece of a snapshot is found without a walk over the
// segments of the core that follow it: pieces over two million touching
// segments, all at one address, are refused for their overlap at once.
TEST_F(SnapshotTest, PiecesOverACoreOfMillionsOfSegmentsAreCheckedWithoutAWalkEach) {
  WriteCoreOfTouchingSegments(dir_.File("many.core"), 2'000'000);
  std::string text = R"({"format": 2, "image": "many.core", "a20_enabled": false, "ems": null, "xms": {"free": [)";
  for (int k = 0; k < 340'000; ++k) text += std::string(k ? ", " : "") + R"({"address": "0x110000", "size_kb": 1})";
  const std::string snapshot = dir_.Write("pieces.json", text + "]}}");
  EXPECT_EQ(Refusal(snapshot),
            snapshot + ": xms.free[1] at 0x110000-0x1103FF: overlaps xms.free[0] at 0x110000-0x1103FF");
}

TEST_F(SnapshotTest, SnapshotFileProblemsAreNamed) {
  const std::string absent = dir_.File("absent.json");
  EXPECT_EQ(Refusal(absent), absent + ": cannot open: No such file or directory");
  std::filesystem::create_directories(dir_.Path() / "folder.json");
  EXPECT_EQ(Refusal(dir_.File("folder.json")), dir_.File("folder.json") + ": is a folder, not a snapshot file");
}

}  // namespace

// --- Out of memory -------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define PILK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PILK_ASAN 1
#endif
#endif

namespace {

#ifndef PILK_ASAN
// The address space the process maps now, in bytes.
rlim_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Loads the snapshot with 72 MB of address space to spare; exits 3 with the
// refusal on standard error, 0 when it loads.
[[noreturn]] void LoadWithLittleMemory(const std::string& path) {
  const rlimit limit{MappedBytes() + (72u << 20), RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  try {
    pilk::LoadSnapshot(path, kProgramDataBytes);
  } catch (const pilk::HostError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}
#endif

TEST(SnapshotDeathTest, RunningOutOfMemoryNamesTheSnapshot) {
#ifdef PILK_ASAN
  GTEST_SKIP() << "AddressSanitizer maps more address space than the limit leaves";
#else
  pilk_test::TempFolder dir("snap");
  // 490,000 small objects: the file (4 MB, under a million values) is within
  // the limits, the parsed list needs some 70 MB.
  std::string text = R"({"format": 1, "name": [{"a":1})";
  for (int i = 1; i < 490000; ++i) text += R"(,{"a":1})";
  text += "]}";
  const std::string path = dir.Write("big.json", text);
  EXPECT_EXIT(LoadWithLittleMemory(path), ::testing::ExitedWithCode(3),
              "big.json: out of memory while reading the snapshot");
#endif
}

}  // namespace
