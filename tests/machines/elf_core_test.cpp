// ELF cores read as a machine's physical memory: good cores of both classes
// and their read rules, and each broken form with its message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/elf_core_builder.h"
#include "support/program_data.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace pilk_test;

// Google Test builds a new fixture for each test, so the tests do not share a folder. Within a
// test the default name is reused: a second Write to core.elf replaces the first, so the core
// opened from it should be out of use by then.
class ElfCoreTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes, const std::string& name = "core.elf") { return dir_.Write(name, bytes); }
  TempFolder dir_{"elf"};
};

// A QEMU-like core: conventional memory, the VGA window missing, RAM from
// 0xC0000 to 2 MB (its top half zeros past the file bytes), then a ROM high up.
CoreSpec QemuLike(bool elf64) {
  CoreSpec c;
  c.Elf64 = elf64;
  c.Segs.push_back({1, 0, 0, Pattern(0xA0000, 1), 0});
  // The file holds 0x100000 bytes, up to 0x1BFFFF; the memory size of 0x140000 carries the segment
  // on to 0x1FFFFF. The other two segments give a memory size of 0, which stands for the length of
  // their bytes.
  c.Segs.push_back({1, 0xC0000, 0, Pattern(0x100000, 2), 0x200000 - 0xC0000});
  c.Segs.push_back({1, 0xFFFC0000, 0xFFFC0000, Pattern(0x1000, 3), 0});
  return c;
}

TEST_F(ElfCoreTest, BothClassesPlaceSegmentsAtPhysicalAddresses) {
  for (bool elf64 : {true, false}) {
    SCOPED_TRACE(elf64 ? "ELF64" : "ELF32");
    const auto mem = pilk::OpenElfCore(Write(BuildCore(QemuLike(elf64))));
    const Bytes low = Pattern(0xA0000, 1), mid = Pattern(0x100000, 2), rom = Pattern(0x1000, 3);
    EXPECT_EQ(mem->Kind(), elf64 ? "ELF64 core" : "ELF32 core");
    EXPECT_EQ(mem->Read(0), low[0]);
    EXPECT_EQ(mem->Read(0x50123), low[0x50123]);
    EXPECT_EQ(mem->Read(0x9FFFF), low[0x9FFFF]);
    EXPECT_EQ(mem->Read(0xA0000), 0xFF) << "the VGA window is a gap";
    EXPECT_EQ(mem->Read(0xBFFFF), 0xFF);
    EXPECT_EQ(mem->Read(0xC0000), mid[0]);
    // 0x1BFFFF - 0xC0000 = 0xFFFFF, the last byte that the file holds for this segment.
    EXPECT_EQ(mem->Read(0x1BFFFF), mid[0xFFFFF]);
    EXPECT_EQ(mem->Read(0x1C0000), 0x00) << "past the file bytes, up to the memory size, zeros";
    EXPECT_EQ(mem->Read(0x1FFFFF), 0x00);
    EXPECT_EQ(mem->Read(0x200000), 0xFF);
    EXPECT_EQ(mem->Read(0xFFFC0010), rom[0x10]);
    // End is the exclusive end of the highest segment, 0xFFFC0000 + 0x1000. ContiguousEnd instead
    // stops at the first gap after the address it is given, and returns that address itself if it
    // already lies in a gap.
    EXPECT_EQ(mem->End(), 0xFFFC1000u);
    EXPECT_EQ(mem->ContiguousEnd(0x110000), 0x200000u) << "the ROM high up is not extended memory";
    EXPECT_EQ(mem->ContiguousEnd(0xA0000), 0xA0000u) << "nothing runs on from a gap";
    ASSERT_EQ(mem->Segments().size(), 3u);
    EXPECT_EQ(mem->Segments()[1].Address, 0xC0000u);
    EXPECT_EQ(mem->Segments()[1].Size, 0x200000u - 0xC0000u);
  }
}

TEST_F(ElfCoreTest, ReadBlockAgreesWithReadAcrossSegmentsGapsAndZeros) {
  const auto mem = pilk::OpenElfCore(Write(BuildCore(QemuLike(true))));
  // Each block of 0x300 bytes crosses a border: 0x9FF00 from memory into the VGA gap, 0x1BFF80
  // from file bytes into zeros, 0x1FFF00 from zeros into the gap at 0x200000, 0xFFFBFF00 from a
  // gap into the ROM, and 0xFFFC0FF0 from the ROM's last 16 bytes past the end of memory.
  for (std::uint64_t start : {std::uint64_t{0x9FF00}, std::uint64_t{0x1BFF80}, std::uint64_t{0x1FFF00},
                              std::uint64_t{0xFFFBFF00}, std::uint64_t{0xFFFC0FF0}}) {
    Bytes block(0x300);
    mem->ReadBlock(start, block.data(), block.size());
    for (std::size_t i = 0; i < block.size(); ++i)
      ASSERT_EQ(block[i], mem->Read(start + i)) << std::hex << "at 0x" << start + i;
  }
}

TEST_F(ElfCoreTest, SegmentsThatShareAPageAreEachReadRight) {
  // Two segments meeting inside one 4 KB page, the page before half absent.
  CoreSpec c;
  // The first segment ends at 0x17FF and the second takes over inside the same page. Its file
  // bytes end at 0x1FFF and its zeros at 0x27FF, halfway through the next page. The third covers
  // just 0x3400 to 0x35FF of its page. A lookup that gave a whole page to one segment would get
  // these borders wrong.
  c.Segs.push_back({1, 0, 0, Pattern(0x1800, 5), 0});
  c.Segs.push_back({1, 0x1800, 0, Pattern(0x800, 6), 0x1000});
  c.Segs.push_back({1, 0x3400, 0, Pattern(0x200, 7), 0});
  const auto mem = pilk::OpenElfCore(Write(BuildCore(c)));
  EXPECT_EQ(mem->Read(0x17FF), Pattern(0x1800, 5)[0x17FF]);
  EXPECT_EQ(mem->Read(0x1800), Pattern(0x800, 6)[0]);
  EXPECT_EQ(mem->Read(0x2000), 0x00);
  EXPECT_EQ(mem->Read(0x27FF), 0x00);
  EXPECT_EQ(mem->Read(0x2800), 0xFF);
  EXPECT_EQ(mem->Read(0x3400), Pattern(0x200, 7)[0]);
  EXPECT_EQ(mem->Read(0x3600), 0xFF);
  EXPECT_EQ(mem->ContiguousEnd(0), 0x2800u) << "adjacent segments run on as one stretch of RAM";
}

TEST_F(ElfCoreTest, ExtendedProgramHeaderCountIsTakenFromSectionZero) {
  for (bool elf64 : {true, false}) {
    CoreSpec c = QemuLike(elf64);
    // In this form the file header's count field holds 0xFFFF, and the real count sits in the
    // sh_info field of section header 0. Reading the ROM, the last segment, shows that the table
    // was followed to its end.
    c.Xnum = true;
    const auto mem = pilk::OpenElfCore(Write(BuildCore(c)));
    EXPECT_EQ(mem->Segments().size(), 3u);
    EXPECT_EQ(mem->Read(0xFFFC0010), Pattern(0x1000, 3)[0x10]);
  }
}

TEST_F(ElfCoreTest, SegmentWithoutFileBytesIsAbsentButListed) {
  // As VirtualBox writes its MMIO ranges: a memory size and no file bytes.
  CoreSpec c;
  c.Segs.push_back({1, 0, 0, Pattern(0x200000, 1), 0});
  // A segment with some file bytes has its rest filled with zeros; one with none at all is absent
  // and reads as 0xFF. It is listed with size 0, not with its memory size of 0x100000.
  c.Segs.push_back({1, 0x200000, 0, {}, 0x100000});
  c.Segs.push_back({1, 0x300000, 0, Pattern(0x1000, 2), 0});
  const auto mem = pilk::OpenElfCore(Write(BuildCore(c)));
  EXPECT_EQ(mem->Read(0x1FFFFF), Pattern(0x200000, 1)[0x1FFFFF]);
  EXPECT_EQ(mem->Read(0x200000), 0xFF);
  EXPECT_EQ(mem->Read(0x2FFFFF), 0xFF);
  EXPECT_EQ(mem->Read(0x300000), Pattern(0x1000, 2)[0]);
  EXPECT_EQ(mem->ContiguousEnd(0x110000), 0x200000u) << "an MMIO range ends extended memory";
  const auto segments = mem->Segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].Size, 0u);
  EXPECT_NE(segments[1].Note.find("MMIO"), std::string::npos) << segments[1].Note;
}

TEST_F(ElfCoreTest, CoreSplitAtTheVgaWindowReadsEveryByteOfTheFirstMegabyteAndHma) {
  // What the search sees through the byte reads of conventional memory.
  const Bytes low = Pattern(0x110000, 9);
  CoreSpec c;
  // The two segments meet at 0xA0000 without a gap, and the second runs through the 1 MB line up
  // to 0x10FFFF. A slip of one byte at the seam would show, since each address is read singly.
  c.Segs.push_back({1, 0, 0, Bytes(low.begin(), low.begin() + 0xA0000), 0});
  c.Segs.push_back({1, 0xA0000, 0, Bytes(low.begin() + 0xA0000, low.end()), 0});
  const auto mem = pilk::OpenElfCore(Write(BuildCore(c)));
  for (std::uint64_t a = 0; a < low.size(); ++a) ASSERT_EQ(mem->Read(a), low[a]) << a;
}

// Message is a fragment to be found in the error text, not the whole of it. Make builds the file's
// bytes when the loop reaches the case.
struct BrokenCore {
  const char* Name;
  std::function<Bytes()> Make;
  const char* Message;
};

TEST_F(ElfCoreTest, BrokenCoresAreRefusedNamingTheFileAndTheProblem) {
  // A good ELF64 core with one segment of 8 KB, for the cases to spoil. The offsets below follow
  // the 64-bit layout: a file header of 64 bytes, then program headers of 56 bytes, the note's
  // first and the PT_LOAD's second.
  auto basic = [] {
    CoreSpec c;
    c.Segs.push_back({1, 0, 0, Pattern(0x2000, 1), 0});
    return c;
  };
  const std::vector<BrokenCore> cases = {
      {"bad magic",
       [&] {
         Bytes b = BuildCore(basic());
         b[1] = 'X';
         return b;
       },
       "not an ELF file (bad magic)"},
      {"class",
       [&] {
         // Byte 4 is the class: 1 for 32 bits, 2 for 64 bits.
         Bytes b = BuildCore(basic());
         b[4] = 3;
         return b;
       },
       "unknown ELF class 3"},
      {"big-endian",
       [&] {
         Bytes b = BuildCore(basic());
         // Byte 5 is the byte order, where 2 means big-endian.
         b[5] = 2;
         return b;
       },
       "not a little-endian ELF file"},
      {"not a core",
       [&] {
         Bytes b = BuildCore(basic());
         // The file type starts at byte 16, low byte first: 4 is a core, 2 an executable.
         b[16] = 2;
         return b;
       },
       "not an ELF core file (ELF type 2)"},
      {"short header",
       [&] {
         Bytes b = BuildCore(basic());
         // 40 bytes are fewer than the 64 of this header, and fewer than the 52 of a 32-bit one.
         b.resize(40);
         return b;
       },
       "too short for an ELF header"},
      {"process core",
       [] {
         // Both segments have physical address 0 and differ only in their virtual address, as in
         // the core of a Linux process, so nothing says where they lie in physical memory.
         CoreSpec c;
         c.Segs.push_back({1, 0, 0x400000, Pattern(0x1000, 1), 0});
         c.Segs.push_back({1, 0, 0x7ffff000, Pattern(0x1000, 2), 0});
         return BuildCore(c);
       },
       "a process core"},
      {"overlap",
       [] {
         CoreSpec c;
         c.Segs.push_back({1, 0, 0, Pattern(0x2000, 1), 0});
         c.Segs.push_back({1, 0x1000, 0, Pattern(0x2000, 2), 0});
         return BuildCore(c);
       },
       "segments 1 (0x0-0x1FFF) and 2 (0x1000-0x2FFF) overlap"},
      {"overlap by zero fill",
       [] {
         // The second segment's file bytes end at 0x7FF, but its memory size of 0x1800 reaches
         // 0x17FF, into the first one at 0x1000. The check has to use memory sizes.
         CoreSpec c;
         c.Segs.push_back({1, 0x1000, 0, Pattern(0x1000, 1), 0});
         c.Segs.push_back({1, 0, 0, Pattern(0x800, 2), 0x1800});
         return BuildCore(c);
       },
       "overlap"},
      {"cut short",
       [&] {
         Bytes b = BuildCore(basic());
         b.resize(b.size() - 1);
         return b;
       },
       "reaches past the end of the file"},
      {"offset past end",
       [&] {
         Bytes b = BuildCore(basic());
         // This is the largest signed 64-bit number, so adding the segment's 0x2000 bytes would
         // overflow a signed offset; the answer must still be the same as for a file one byte
         // short.
         Put(b, 64 + 56 + 8, 0x7FFFFFFFFFFFFFFFULL, 8);  // the PT_LOAD's p_offset
         return b;
       },
       "reaches past the end of the file"},
      {"file size above memory size",
       [&] {
         Bytes b = BuildCore(basic());
         // The segment has 0x2000 file bytes, now more than its memory size of 0x1000.
         Put(b, 64 + 56 + 40, 0x1000, 8);  // p_memsz below p_filesz
         return b;
       },
       "more file bytes"},
      {"program headers past end",
       [&] {
         Bytes b = BuildCore(basic());
         // 5000 headers of 56 bytes would need 280000 bytes, far more than a core of one 8 KB
         // segment has.
         Put(b, 56, 5000, 2);  // e_phnum
         return b;
       },
       "program header table lies past the end of the file"},
      {"PN_XNUM without section header",
       [&] {
         Bytes b = BuildCore(basic());
         // 0xFFFF is no count but the sign to look in section header 0, which this core was built
         // without.
         Put(b, 56, 0xFFFF, 2);
         return b;
       },
       "no section header 0"},
      {"no memory",
       [] {
         CoreSpec c;
         return BuildCore(c);  // only the note
       },
       "holds no memory segments"},
      {"address space overflow",
       [] {
         CoreSpec c;
         // 0xFFFFFFFFFFFFF000 + 0x2000 wraps around to 0x1000 in 64 bits, so an end computed
         // without a check would lie below the start.
         c.Segs.push_back({1, 0xFFFFFFFFFFFFF000ULL, 0, Pattern(0x1000, 1), 0x2000});
         return BuildCore(c);
       },
       "runs past the end of the address space"},
  };
  for (const BrokenCore& k : cases) {
    SCOPED_TRACE(k.Name);
    // k is a reference into the vector, so the pointer difference is the case's index and gives
    // each core its own file name. A loop over copies would break this.
    const std::string path = Write(k.Make(), std::string("broken-") + std::to_string(&k - cases.data()) + ".elf");
    try {
      pilk::OpenElfCore(path);
      ADD_FAILURE() << "accepted";
    } catch (const pilk::HostError& e) {
      const std::string what = e.what();
      // Position 0 ties the path to the start of the message; the problem may stand anywhere after
      // it.
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(k.Message), std::string::npos) << what;
    }
  }
}

TEST_F(ElfCoreTest, MissingFileIsNamed) {
  const std::string path = dir_.File("absent.elf");
  try {
    pilk::OpenElfCore(path);
    ADD_FAILURE() << "accepted";
  } catch (const pilk::HostError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot open", 0), 0u) << e.what();
  }
}

// The BIOS word lies in a gap: the core holds no memory there, which is
// what the message says (not the 0xFFFF that a gap reads as).
TEST_F(ElfCoreTest, CoreWithoutMemoryAtTheBiosWordIsRefusedSaySo) {
  CoreSpec c;
  c.Segs.push_back({1, 0x200000, 0, Pattern(0x1000, 5), 0});
  const std::string path = Write(BuildCore(c), "gap.elf");
  try {
    // The same core is no broken ELF file. It is LoadMachine that needs the BIOS word for the size
    // of conventional memory, so the refusal is expected here.
    pilk::LoadMachine(path, kProgramDataBytes);
    ADD_FAILURE() << "accepted";
  } catch (const pilk::HostError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": the image holds no memory at 0040:0013"), std::string::npos)
        << e.what();
  }
}

TEST_F(ElfCoreTest, LoadMachineRecognisesACoreByItsMagic) {
  // No .elf in the name: the magic decides. 640 KB in the BIOS word, 64 KB
  // of RAM above the high memory area.
  Bytes ram = Pattern(0x120000, 4);
  ram[0x413] = 0x80;
  ram[0x414] = 0x02;
  CoreSpec c;
  c.Segs.push_back({1, 0, 0, ram, 0});
  const std::string path = Write(BuildCore(c), "guest.dump");
  const pilk::MachineDesc m = pilk::LoadMachine(path, kProgramDataBytes);
  ASSERT_TRUE(m.Memory);
  EXPECT_EQ(m.Memory->Kind(), "ELF64 core");
  EXPECT_EQ(m.Memory->Read(0x11FFFF), ram[0x11FFFF]);
  // The end is exclusive and follows from the core's memory: 0x120000 - 0x110000 is the 64 KB of
  // extended memory.
  EXPECT_EQ(m.ExtendedEnd, 0x120000u);
}

}  // namespace
