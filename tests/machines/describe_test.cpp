// --describe on each kind of machine, and --export-machine with its way back
// in through --machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "machines/demo/demo_machine.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "support/elf_core_builder.h"
#include "support/pilk_binary.h"
#include "support/program_data.h"
#include "support/temp_folder.h"

namespace {

using namespace pilk_test;

// 1.5 MB of memory, 639 KB in the BIOS word.
Bytes Guest() {
  Bytes b = Pattern(0x180000, 11);
  b[0x413] = 0x7F;
  b[0x414] = 0x02;
  return b;
}

// The same guest as a QEMU core: the VGA window left out, a ROM high up.
Bytes GuestCore(bool elf64) {
  const Bytes ram = Guest();
  CoreSpec c;
  c.Elf64 = elf64;
  c.Segs.push_back({1, 0, 0, Bytes(ram.begin(), ram.begin() + 0xA0000), 0});
  c.Segs.push_back({1, 0xC0000, 0, Bytes(ram.begin() + 0xC0000, ram.end()), 0});
  c.Segs.push_back({1, 0xFFFC0000, 0, Pattern(0x40000, 5), 0});
  return BuildCore(c);
}

// The lines after the first paragraph (the image's kind, size, segments).
std::string MachinePart(const std::string& text) {
  const auto cut = text.find("\n\n");
  return cut == std::string::npos ? std::string() : text.substr(cut + 2);
}
std::string ImagePart(const std::string& text) { return text.substr(0, text.find("\n\n")); }

TEST(DescribeTest, RawImageAndElfCoresOfOneGuestDescribeTheSameMachine) {
  TempFolder dir("describe");
  const std::string raw = pilk::DescribeMachine(pilk::LoadMachine(dir.Write("guest.raw", Guest()), kProgramDataBytes));
  const std::string elf64 =
      pilk::DescribeMachine(pilk::LoadMachine(dir.Write("guest64.core", GuestCore(true)), kProgramDataBytes));
  const std::string elf32 =
      pilk::DescribeMachine(pilk::LoadMachine(dir.Write("guest32.core", GuestCore(false)), kProgramDataBytes));
  EXPECT_EQ(MachinePart(raw),
            "Conventional memory: 639 KB (the BIOS word at 0040:0013), LowTop 9FC0:0000\n"
            "A20 line: disabled at start\n"
            "XMS driver: present, extended memory 00110000-0017FFFF (448 KB)\n"
            "  Blocks: none\n"
            "  Free: 448 KB at 00110000-0017FFFF\n"
            "EMS driver: none\n"
            "Program data: not in this machine's memory\n");
  // The cores hold the ROM high up, beyond a gap: the one difference.
  const std::string rom =
      "Warning: segment FFFC0000-FFFFFFFF (256 KB) lies beyond a gap, past the extended memory: not searched\n";
  EXPECT_EQ(MachinePart(elf64), MachinePart(raw) + rom);
  EXPECT_EQ(MachinePart(elf32), MachinePart(raw) + rom);

  EXPECT_NE(ImagePart(raw).find("Image: raw image, " + dir.File("guest.raw")), std::string::npos) << raw;
  EXPECT_NE(ImagePart(raw).find("00000000-0017FFFF"), std::string::npos) << raw;
  EXPECT_NE(ImagePart(elf64).find("Image: ELF64 core, " + dir.File("guest64.core")), std::string::npos) << elf64;
  EXPECT_NE(ImagePart(elf32).find("Image: ELF32 core"), std::string::npos) << elf32;
  for (const char* segment : {"00000000-0009FFFF", "000C0000-0017FFFF", "FFFC0000-FFFFFFFF"})
    EXPECT_NE(ImagePart(elf64).find(segment), std::string::npos) << segment << "\n" << elf64;
}

TEST(DescribeTest, SnapshotMachineShowsBlocksHandlesAndFreeMemory) {
  TempFolder dir("describe");
  Bytes mem = Pattern(0x200000, 3);
  mem[0x413] = 0x80;
  mem[0x414] = 0x02;
  dir.Write("m.bin", mem);
  const std::string path = dir.Write("pc.json", std::string(R"({
    "format": 1, "name": "office PC", "image": "m.bin", "bios_memory_kb": 512, "a20_enabled": true,
    "program_data_segment": "0x2000",
    "xms": {
      "extended_memory": {"start": "0x110000", "end": "0x180000"},
      "blocks": [
        {"handle": "0x2A44", "address": "0x130000", "size_kb": 16, "note": "editor"},
        {"handle": "0x0010", "address": "0x110000", "size_kb": 64, "lock_count": 1, "note": "disk cache"},
        {"handle": 7, "address": "0x134000", "size_kb": 0}
      ]
    },
    "ems": {
      "header_segment": "0xD800",
      "handles": [
        {"handle": 3, "pages": ["0x180000", {"from": "0x188000", "count": 3}], "note": "spreadsheet"},
        {"handle": 0, "pages": []}
      ],
      "free_pages": ["0x184000", "0x194000"]
    }
  })"));
  const std::string text = pilk::DescribeMachine(pilk::LoadMachine(path, kProgramDataBytes));
  EXPECT_EQ(text,
            "Machine: office PC\n"
            "Image: raw image, " +
                dir.File("m.bin") +
                "\n"
                "Size: memory up to 0x200000, 2048 KB held in 1 segment\n"
                "Segments:\n"
                "  00000000-001FFFFF        2048 KB  RAM\n"
                "\n"
                "Conventional memory: 512 KB (given; the image's BIOS word says 640 KB), LowTop 8000:0000\n"
                "A20 line: enabled at start\n"
                "XMS driver: present, extended memory 00110000-0017FFFF (448 KB)\n"
                "  Handle  First     Last      Size KB  Locks  Note\n"
                "  0007    00134000  (empty)         0      0\n"
                "  0010    00110000  0011FFFF       64      1  disk cache\n"
                "  2A44    00130000  00133FFF       16      0  editor\n"
                "  Free: 368 KB in 2 pieces: 00120000-0012FFFF (64 KB), 00134000-0017FFFF (304 KB, the largest)\n"
                "EMS driver: present, header at segment D800\n"
                "  Handle  Pages  Note\n"
                "  00          0\n"
                "  03          4  spreadsheet\n"
                "  Free pages: 2 of 6\n"
                "Program data: segment 2000 (linear 20000)\n"
                "Warning: XMS handles 0007, 0010 lie outside the handles PILK asks about (2948-2B48, within 256 of its "
                "reservation's 2A48): their blocks are not searched\n"
                "Warning: 64 KB of free XMS memory lie outside PILK's reservation (304 KB at 00134000-0017FFFF): not "
                "searched\n");
}

// Real drivers hand out blocks of 0 KB; such a block holds no byte, so the
// free memory around it stays one piece.
TEST(DescribeTest, ZeroKbBlockSplitsNoFreeMemory) {
  pilk_test::TempFolder dir("describe");
  dir.Write("guest.raw", Guest());
  const std::string path = dir.Write("pc.json", std::string(R"({
    "format": 1, "image": "guest.raw", "a20_enabled": false, "ems": null,
    "xms": {"blocks": [{"handle": 9, "address": "0x140000", "size_kb": 0}]}
  })"));
  EXPECT_EQ(MachinePart(pilk::DescribeMachine(pilk::LoadMachine(path, kProgramDataBytes))),
            "Conventional memory: 639 KB (the BIOS word at 0040:0013), LowTop 9FC0:0000\n"
            "A20 line: disabled at start\n"
            "XMS driver: present, extended memory 00110000-0017FFFF (448 KB)\n"
            "  Handle  First     Last      Size KB  Locks  Note\n"
            "  0009    00140000  (empty)         0      0\n"
            "  Free: 448 KB at 00110000-0017FFFF\n"
            "EMS driver: none\n"
            "Program data: not in this machine's memory\n");
}

// A core cut into many touching segments, with as many free XMS pieces
// over them and EMS pages beside them: each segment past the extended
// memory is named unless a page lies in it.
TEST(DescribeTest, ACoreOfManySegmentsUnderManyPiecesAndPagesNamesTheSegmentsLeftOut) {
  constexpr std::uint64_t Segments = 100'000;  // of 1 KB each, from 0x110000
  constexpr std::uint64_t Pieces = 30'000;     // of 1 KB, every other KB from 0x110000
  constexpr std::uint64_t Pages = 400;         // of 16 KB, after the pieces
  constexpr std::uint64_t PagesAt = 0x110000 + 2 * Pieces * 1024;
  TempFolder dir("describe");
  CoreSpec c;
  c.Xnum = true;
  Bytes low(0x500, 0);
  low[0x413] = 0x80;
  low[0x414] = 0x02;
  c.Segs.push_back({1, 0, 0, low, 0xA0000});
  for (std::uint64_t k = 0; k < Segments; ++k) c.Segs.push_back({1, 0x110000 + k * 1024, 0, Bytes{0x41}, 1024});
  dir.Write("many.core", BuildCore(c));
  std::string text = R"({"format": 2, "image": "many.core", "a20_enabled": false,
    "ems": {"free_pages": [{"from": )" +
                     std::to_string(PagesAt) + R"(, "count": )" + std::to_string(Pages) + R"(}]}, "xms": {"free": [)";
  for (std::uint64_t k = 0; k < Pieces; ++k)
    text += (k ? ", " : "") + std::string(R"({"address": )") + std::to_string(0x110000 + 2 * k * 1024) +
            R"(, "size_kb": 1})";
  text += "]}}";
  const pilk::MachineDesc m = pilk::LoadMachine(dir.Write("many.json", text), kProgramDataBytes);
  const std::string described = pilk::DescribeMachine(m);
  std::ostringstream size;
  size << "Size: memory up to 0x" << std::hex << std::uppercase << 0x110000 + Segments * 1024 << std::dec << ", "
       << 640 + Segments << " KB held in " << Segments + 1 << " segments\n";
  EXPECT_NE(described.find(size.str()), std::string::npos);
  EXPECT_NE(described.find("  Free pages: " + std::to_string(Pages) + " of " + std::to_string(Pages) + "\n"),
            std::string::npos);
  // Named: the segments past the extended memory (which ends with the last
  // piece) that hold no page; those that hold one are searched.
  std::size_t named = 0;
  for (std::size_t at = described.find("past the extended memory"); at != std::string::npos;
       at = described.find("past the extended memory", at + 1))
    ++named;
  EXPECT_EQ(named, Segments - (2 * Pieces - 1) - Pages * 16);
}

TEST(DescribeTest, DemoMachineShowsItsLayout) {
  const std::string text = pilk::DescribeMachine(pilk::DemoMachine(kProgramDataBytes));
  const std::string machine = MachinePart(text);
  EXPECT_NE(ImagePart(text).find("Image: demo machine"), std::string::npos) << text;
  for (const char* line : {
           "Conventional memory: 640 KB (the BIOS word at 0040:0013), LowTop A000:0000\n",
           "A20 line: disabled at start\n",
           "XMS driver: present, extended memory 00110000-0030FFFF (2048 KB)\n",
           "  2A4C    001F0000  001FFFFF       64      1  network driver\n",
           "  Free: 1088 KB at 00200000-0030FFFF\n",
           "EMS driver: present, header at segment 0D40\n",
           "Program data: segment 18E8 (linear 18E80)\n",
       })
    EXPECT_NE(machine.find(line), std::string::npos) << line << "\n" << text;
}

// The machine's part of --describe without the warnings about the image's
// segments (an export leaves out the segments that no search reaches).
std::string MachineWithoutSegments(const pilk::MachineDesc& m) {
  std::istringstream in(MachinePart(pilk::DescribeMachine(m)));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Warning: segment ", 0) != 0) out += line + "\n";
  return out;
}

// Every field of two machines and every byte of memory that they use.
void ExpectSameMachine(const pilk::MachineDesc& a, const pilk::MachineDesc& b, std::uint64_t memoryEnd) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(MachineWithoutSegments(a), MachineWithoutSegments(b));
  EXPECT_EQ(a.A20Enabled, b.A20Enabled);
  EXPECT_EQ(a.ProgramDataSegment, b.ProgramDataSegment);
  EXPECT_EQ(a.XmsPresent, b.XmsPresent);
  EXPECT_EQ(a.ExtendedStart, b.ExtendedStart);
  EXPECT_EQ(a.ExtendedEnd, b.ExtendedEnd);
  ASSERT_EQ(a.XmsBlocks.size(), b.XmsBlocks.size());
  for (std::size_t i = 0; i < a.XmsBlocks.size(); ++i) {
    EXPECT_EQ(a.XmsBlocks[i].Handle, b.XmsBlocks[i].Handle) << i;
    EXPECT_EQ(a.XmsBlocks[i].Linear, b.XmsBlocks[i].Linear) << i;
    EXPECT_EQ(a.XmsBlocks[i].SizeKB, b.XmsBlocks[i].SizeKB) << i;
    EXPECT_EQ(a.XmsBlocks[i].LockCount, b.XmsBlocks[i].LockCount) << i;
    EXPECT_EQ(a.XmsBlocks[i].Note, b.XmsBlocks[i].Note) << i;
  }
  EXPECT_EQ(a.EmsPresent, b.EmsPresent);
  ASSERT_EQ(a.EmsHandles.size(), b.EmsHandles.size());
  for (std::size_t i = 0; i < a.EmsHandles.size(); ++i) {
    EXPECT_EQ(a.EmsHandles[i].Handle, b.EmsHandles[i].Handle) << i;
    EXPECT_EQ(a.EmsHandles[i].Pages, b.EmsHandles[i].Pages) << i;
  }
  EXPECT_EQ(a.EmsFreePages, b.EmsFreePages);
  Bytes x(memoryEnd), y(memoryEnd);
  a.Memory->ReadBlock(0, x.data(), x.size());
  b.Memory->ReadBlock(0, y.data(), y.size());
  EXPECT_TRUE(x == y) << "the memory differs";
}

TEST(ExportTest, ExportedSnapshotLoadsAsTheSameMachine) {
  TempFolder dir("export");
  Bytes mem = Pattern(0x200000, 3);
  mem[0x413] = 0x80;
  mem[0x414] = 0x02;
  dir.Write("m.bin", mem);
  const std::string path = dir.Write("pc.json", std::string(R"({
    "format": 1, "name": "office PC", "image": "m.bin", "a20_enabled": true, "program_data_segment": "0x2000",
    "xms": {"extended_memory": {"start": "0x110000", "end": "0x180000"},
            "blocks": [{"handle": 16, "address": "0x110000", "size_kb": 64, "lock_count": 2, "note": "cache"}]},
    "ems": {"handles": [{"handle": 0, "pages": []},
                        {"handle": 3, "pages": ["0x1F0000", {"from": "0x180000", "count": 3}], "note": "editor"}],
            "free_pages": [{"from": "0x18C000", "count": 2}]}
  })"));
  const pilk::MachineDesc original = pilk::LoadMachine(path, kProgramDataBytes);
  const std::string json = pilk::ExportMachine(original, dir.File("out/deeper"), kProgramDataBytes);
  EXPECT_EQ(json, dir.File("out/deeper/machine.json"));
  EXPECT_EQ(std::filesystem::file_size(dir.File("out/deeper/memory.bin")), 0x1F4000u)
      << "the image reaches to the last byte the machine uses";
  const pilk::MachineDesc back = pilk::LoadMachine(json, kProgramDataBytes);
  EXPECT_EQ(back.Memory->Kind(), "raw image");
  EXPECT_EQ(back.BiosKB, std::optional<std::uint16_t>(640)) << "the size is written out";
  ExpectSameMachine(original, back, 0x1F4000);
}

TEST(ExportTest, CoreWithRomHighUpExportsOnlyTheMemoryTheMachineUses) {
  TempFolder dir("export");
  const pilk::MachineDesc original = pilk::LoadMachine(dir.Write("guest.core", GuestCore(true)), kProgramDataBytes);
  const std::string json = pilk::ExportMachine(original, dir.File("out"), kProgramDataBytes);
  EXPECT_EQ(std::filesystem::file_size(dir.File("out/memory.bin")), 0x180000u);
  const pilk::MachineDesc back = pilk::LoadMachine(json, kProgramDataBytes);
  ExpectSameMachine(original, back, 0x180000);
  EXPECT_EQ(back.Memory->Read(0xA0000), 0xFF) << "the VGA window stays absent";
}

// Linux file names are bytes: a name that is no UTF-8 still exports, its
// bad bytes shown as U+FFFD in the snapshot's name.
TEST(ExportTest, ImageNamedInBytesThatAreNoUtf8Exports) {
  TempFolder dir("export");
  const pilk::MachineDesc machine = pilk::LoadMachine(dir.Write("guest\xFF.raw", Guest()), kProgramDataBytes);
  const std::string json = pilk::ExportMachine(machine, dir.File("out"), kProgramDataBytes);
  const pilk::MachineDesc back = pilk::LoadMachine(json, kProgramDataBytes);
  EXPECT_NE(back.Name.find("guest\xEF\xBF\xBD.raw"), std::string::npos) << back.Name;
}

TEST(ExportTest, ExportNeverOverwritesAndLeavesNothingHalfWritten) {
  TempFolder dir("export");
  const pilk::MachineDesc machine = pilk::LoadMachine(dir.Write("guest.raw", Guest()), kProgramDataBytes);
  const std::string json = pilk::ExportMachine(machine, dir.File("out"), kProgramDataBytes);
  std::ifstream in(json);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    pilk::ExportMachine(machine, dir.File("out"), kProgramDataBytes);
    ADD_FAILURE() << "overwrote";
  } catch (const pilk::HostError& e) {
    EXPECT_EQ(std::string(e.what()), json + ": already exists; an export never overwrites a file");
  }
  std::ifstream again(json);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);

  // Only the image left over from an earlier export: refused, and kept.
  std::filesystem::create_directories(dir.Path() / "half");
  dir.Write("half/memory.bin", std::string("keep me"));
  EXPECT_THROW(pilk::ExportMachine(machine, dir.File("half"), kProgramDataBytes), pilk::HostError);
  EXPECT_EQ(std::filesystem::file_size(dir.File("half/memory.bin")), 7u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("half/machine.json")));

  // A folder that cannot be made.
  dir.Write("plain", std::string("a file"));
  EXPECT_THROW(pilk::ExportMachine(machine, dir.File("plain/sub"), kProgramDataBytes), pilk::HostError);
}

TEST(ExportTest, SnapshotIsVersionedAndWritesAddressesInHexadecimal) {
  TempFolder dir("export");
  const pilk::MachineDesc machine = pilk::LoadMachine(dir.Write("guest.raw", Guest()), kProgramDataBytes);
  std::ifstream in(pilk::ExportMachine(machine, dir.File("out"), kProgramDataBytes));
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["image"], "memory.bin");
  EXPECT_EQ(j["bios_memory_kb"], 639);
  EXPECT_EQ(j["xms"]["extended_memory"]["start"], "0x00110000");
  EXPECT_EQ(j["xms"]["extended_memory"]["end"], "0x00180000");
  EXPECT_TRUE(j["ems"].is_null());
}

}  // namespace

// --- Through the pilk binary ----------------------------------------------

TEST(DescribeTest, DescribeOptionPrintsTheMachineOfEachKind) {
  TempFolder dir("describe");
  dir.Write("guest.raw", Guest());
  dir.Write("guest.core", GuestCore(false));
  const std::string snapshot = pilk::ExportMachine(pilk::LoadMachine(dir.File("guest.raw"), kProgramDataBytes),
                                                   dir.File("snap"), kProgramDataBytes);
  for (const std::string& file : {dir.File("guest.raw"), dir.File("guest.core"), snapshot}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(RunPilk(dir.Path(), {"--describe", "--machine", file}).Code, 0) << ReadFile(dir.File("stderr.txt"));
    EXPECT_EQ(ReadFile(dir.File("stdout.txt")), pilk::DescribeMachine(pilk::LoadMachine(file, kProgramDataBytes)));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("PIL.K"))) << "--describe searches nothing";
}

TEST(DescribeTest, DescribeOptionRefusesABrokenSnapshotNamingIt) {
  TempFolder dir("describe");
  dir.Write("guest.raw", Guest());
  const std::string snapshot = dir.Write("bad.json", std::string(R"({"format": 1, "image": "guest.raw",
      "a20_enabled": false, "ems": null, "xms": {"blocks": [{"handle": 0, "address": "0x110000", "size_kb": 4}]}})"));
  EXPECT_EQ(RunPilk(dir.Path(), {"--describe", "--machine", snapshot}).Code, 2);
  EXPECT_EQ(ReadFile(dir.File("stderr.txt")),
            "pilk: " + snapshot + ": xms.blocks[0] (handle 0): handle 0 is no XMS handle\n");
}

TEST(ExportTest, DemoMachineAsASnapshotGivesTheSameRunAsTheBuiltInOne) {
  TempFolder dir("export");
  std::filesystem::create_directories(dir.Path() / "builtin");
  std::filesystem::create_directories(dir.Path() / "snapshot");
  ASSERT_EQ(RunPilk(dir.Path(), {"--export-machine", dir.File("demo")}).Code, 0) << ReadFile(dir.File("stderr.txt"));
  const std::string json = dir.File("demo/machine.json");
  EXPECT_EQ(ReadFile(dir.File("stdout.txt")), json + "\n");

  // One hit in each region, each accepted: three records in PIL.K.
  const std::string phrase = pilk::demo::SharedPhrase;
  EXPECT_EQ(RunPilk(dir.File("builtin"), {"--keys", "yyy", "--screen", "screen.txt", phrase}).Code, 0)
      << ReadFile(dir.File("builtin/stderr.txt"));
  EXPECT_EQ(RunPilk(dir.File("snapshot"), {"--machine", json, "--keys", "yyy", "--screen", "screen.txt", phrase}).Code,
            0)
      << ReadFile(dir.File("snapshot/stderr.txt"));
  const std::string screen = ReadFile(dir.File("builtin/screen.txt"));
  const std::string pilK = ReadFile(dir.File("builtin/PIL.K"));
  EXPECT_NE(screen.find("Recovered text put in file PIL.K"), std::string::npos) << screen;
  EXPECT_NE(pilK.find("XMS Handle:"), std::string::npos);
  EXPECT_NE(pilK.find("EMS Handle:"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("snapshot/screen.txt")), screen);
  EXPECT_EQ(ReadFile(dir.File("snapshot/PIL.K")), pilK);

  // The letter's phrase: refuse the first hit, take the letter.
  const std::string letter = pilk::demo::LetterPhrase;
  const int builtin = RunPilk(dir.File("builtin"), {"--keys", "ny", "--screen", "letter.txt", letter}).Code;
  const int snapshot =
      RunPilk(dir.File("snapshot"), {"--machine", json, "--keys", "ny", "--screen", "letter.txt", letter}).Code;
  EXPECT_EQ(builtin, snapshot);
  EXPECT_EQ(ReadFile(dir.File("snapshot/letter.txt")), ReadFile(dir.File("builtin/letter.txt")));
  EXPECT_EQ(ReadFile(dir.File("snapshot/PIL.K")), ReadFile(dir.File("builtin/PIL.K")));
}
