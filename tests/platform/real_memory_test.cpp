// Real-mode memory over installed machines: addressing, the A20 rule, bytes
// past an image's end, the program's data window, the BIOS word refusals,
// raw image files and how extended memory becomes XMS blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/real_mode_services.h"
#include "platform/xms_driver.h"
#include "program/state/data_segment.h"
#include "support/huge_memory.h"
#include "support/temp_folder.h"
#include "support/test_machine.h"

namespace {

using Bytes = testing_machine::VectorMemory;

using pilk_test::Huge;

// An image whose byte at linear a is (a * 7 + a / 251) & 0xFF, with the BIOS word.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint16_t biosKB = 640) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t a = 0; a < size; ++a) b[a] = static_cast<std::uint8_t>((a * 7 + a / 251) & 0xFF);
  if (size > 0x414) {
    b[0x413] = static_cast<std::uint8_t>(biosKB & 0xFF);
    b[0x414] = static_cast<std::uint8_t>(biosKB >> 8);
  }
  return b;
}

std::uint8_t PatternAt(std::uint32_t a) {
  if (a == 0x413) return 0x80;
  if (a == 0x414) return 0x02;
  return static_cast<std::uint8_t>((a * 7 + a / 251) & 0xFF);
}

pilk::MachineDesc MachineOf(std::vector<std::uint8_t> bytes) {
  pilk::MachineDesc m;
  m.Memory = std::make_shared<Bytes>(std::move(bytes));
  m.Name = "test";
  return m;
}

class RealMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDataSegment(); }
  void TearDown() override { pilk::InstallMachine(MachineOf(Pattern(0x1000))); }
};

TEST_F(RealMemoryTest, ReadsSegmentTimesSixteenPlusOffset) {
  pilk::InstallMachine(MachineOf(Pattern(0x110000)));
  struct Case {
    FarPtr at;
    std::uint32_t linear;
  } cases[] = {
      {MakeFar(0x0000, 0x0000), 0x00000}, {MakeFar(0x1234, 0x0010), 0x12350}, {MakeFar(0x1235, 0x0000), 0x12350},
      {MakeFar(0x0000, 0xFFFF), 0x0FFFF}, {MakeFar(0xA000, 0x0001), 0xA0001}, {MakeFar(0xF000, 0xFFFF), 0xFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadRealByte(c.at), PatternAt(c.linear)) << std::hex << c.linear;
}

TEST_F(RealMemoryTest, AboveOneMegabyteWrapsWithA20OffAndReadsTheHighMemoryAreaWithA20On) {
  struct Case {
    FarPtr at;
    std::uint32_t a20Off, a20On;
  } cases[] = {
      {MakeFar(0xFFFF, 0x0010), 0x00000, 0x100000},
      {MakeFar(0xFFFF, 0xFFFF), 0x0FFEF, 0x10FFEF},
      {MakeFar(0xF800, 0x8123), 0x00123, 0x100123},
      {MakeFar(0xFFFF, 0x000F), 0xFFFFF, 0xFFFFF},
  };
  for (bool a20 : {false, true}) {
    auto m = MachineOf(Pattern(0x110000));
    m.A20Enabled = a20;
    pilk::InstallMachine(m);
    for (const auto& c : cases) {
      const std::uint32_t linear = a20 ? c.a20On : c.a20Off;
      EXPECT_EQ(ReadRealByte(c.at), PatternAt(linear)) << "a20=" << a20 << " linear=" << std::hex << linear;
    }
  }
}

TEST_F(RealMemoryTest, BytesPastTheImageEndRead0xFF) {
  pilk::InstallMachine(MachineOf(Pattern(0x8000)));
  EXPECT_EQ(ReadRealByte(MakeFar(0x07FF, 0x000F)), PatternAt(0x7FFF));
  EXPECT_EQ(ReadRealByte(MakeFar(0x0800, 0x0000)), 0xFF);
  EXPECT_EQ(ReadRealByte(MakeFar(0x9FFF, 0x000F)), 0xFF);
  std::uint8_t out[4] = {};
  ReadRealBytes(0x7FFE, out, 4);
  EXPECT_EQ(out[0], PatternAt(0x7FFE));
  EXPECT_EQ(out[1], PatternAt(0x7FFF));
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xFF);
}

TEST_F(RealMemoryTest, DataWindowOnAMachineThatHoldsTheProgramReadsTheLiveState) {
  auto m = MachineOf(Pattern(0x100000));
  m.ProgramDataSegment = 0x2345;
  pilk::InstallMachine(m);
  ASSERT_EQ(ProgramDataSegment(), 0x2345);
  const OwnRange own = OwnDataRange();
  EXPECT_EQ(own.First, MakeFar(0x2345, 0));
  EXPECT_EQ(own.Last, MakeFar(0x2345, static_cast<std::uint16_t>(sizeof(DataSegmentLayout) - 1)));

  const FarPtr phrase = DataAddress(&PhraseZ[0]);
  EXPECT_EQ(phrase.Segment, 0x2345);
  PhraseZ[0] = 'Q';
  PhraseZ[1] = 'z';
  EXPECT_EQ(ReadRealByte(phrase), 'Q');
  // The same byte through another split of segment and offset.
  const std::uint32_t linear = 0x23450u + phrase.Offset + 1;
  EXPECT_EQ(ReadRealByte(MakeFar(static_cast<std::uint16_t>(linear >> 4), linear & 0xF)), 'z');
  PhraseZ[0] = 'R';
  EXPECT_EQ(ReadRealByte(phrase), 'R') << "reads see the state as it is now";
  // Just outside the window: the machine's own bytes.
  EXPECT_EQ(ReadRealByte(MakeFar(0x2344, 0x000F)), PatternAt(0x2344F));
  const std::uint32_t after = 0x23450u + static_cast<std::uint32_t>(sizeof(DataSegmentLayout));
  EXPECT_EQ(ReadRealByte(MakeFar(static_cast<std::uint16_t>(after >> 4), after & 0xF)), PatternAt(after));
}

// A run read at once is the run of single bytes: beside the live data
// window, across 1 MB with the A20 line off and on, and where the offset
// comes round inside the segment. A run that meets the window is refused
// and nothing is copied, since a move there must see its own stores.
TEST_F(RealMemoryTest, ARunIsTheBytesReadOneByOne) {
  const std::uint32_t dataEnd = 0x23450u + static_cast<std::uint32_t>(sizeof(DataSegmentLayout));
  const struct {
    const char* what;
    FarPtr from;
    std::size_t count;
    bool meetsData;
  } cases[] = {
      {"conventional memory", MakeFar(0x0010, 0x0000), 16380, false},
      {"inside the data window", MakeFar(0x2345, 0x0010), 200, true},
      {"over the window's start", MakeFar(0x2340, 0x0000), 0x100, true},
      {"ending just before the window", MakeFar(0x2340, 0x0000), 0x50, false},
      {"over the window's end", MakeFar(static_cast<std::uint16_t>((dataEnd - 0x40) >> 4), 0), 0x100, true},
      {"starting just past the window", MakeFar(static_cast<std::uint16_t>(dataEnd >> 4), dataEnd & 0xF), 0x100, false},
      {"the whole window and more", MakeFar(0x2000, 0x0000), 0xFFFF, true},
      {"across 1 MB", MakeFar(0xFFFF, 0x0000), 0x40, false},
      {"from 1 MB on", MakeFar(0xFFFF, 0x0010), 0x100, false},
      {"the offset coming round", MakeFar(0x3000, 0xFFF0), 0x40, false},
      {"the offset coming round into the window", MakeFar(0x2345, 0xFFF0), 0x40, true},
      {"nothing", MakeFar(0x1000, 0), 0, false},
  };
  for (bool a20 : {false, true}) {
    auto m = MachineOf(Pattern(0x110000));
    m.ProgramDataSegment = 0x2345;
    m.A20Enabled = a20;
    pilk::InstallMachine(m);
    for (std::size_t i = 0; i < sizeof DS; ++i)
      reinterpret_cast<std::uint8_t*>(&DS)[i] = static_cast<std::uint8_t>(i * 5 + 1);
    for (const auto& c : cases) {
      std::vector<std::uint8_t> want(c.count + 1, 0xEE), got(c.count + 1, 0xEE);
      for (std::size_t i = 0; i < c.count; ++i)
        want[i] = ReadRealByte(MakeFar(c.from.Segment, static_cast<std::uint16_t>(c.from.Offset + i)));
      const bool copied = ReadRealRun(c.from, got.data(), c.count);
      EXPECT_EQ(copied, !c.meetsData) << c.what << (a20 ? ", A20 on" : ", A20 off");
      if (!copied) want.assign(c.count + 1, 0xEE);
      EXPECT_EQ(got, want) << c.what << (a20 ? ", A20 on" : ", A20 off");
    }
  }
  ResetDataSegment();
}

TEST_F(RealMemoryTest, DataWindowOnARawImageReadsTheImageAndOwnsNoSearchedAddress) {
  pilk::InstallMachine(pilk::MachineFromMemory(std::make_shared<Bytes>(Pattern(0x100000))));
  const OwnRange own = OwnDataRange();
  EXPECT_EQ(own.First, own.Last) << "first = last: nothing lies strictly between";
  const FarPtr phrase = DataAddress(&PhraseZ[0]);
  PhraseZ[0] = 'Q';
  EXPECT_EQ(ReadRealByte(phrase), PatternAt((std::uint32_t{phrase.Segment} << 4) + phrase.Offset));
  // The drivers still reach the program's buffers at that address.
  const std::uint8_t bytes[3] = {1, 2, 3};
  const std::uint32_t at = (std::uint32_t{phrase.Segment} << 4) + phrase.Offset;
  EXPECT_TRUE(WriteRealBytes(at, bytes, 3));
  EXPECT_EQ(PhraseZ[0], 1);
  EXPECT_EQ(PhraseZ[2], 3);
}

// The memory a capture program lay in is the program's own too: each range
// from its first to its last byte, in the first megabyte; none on a machine
// without a capture, and none left over from the machine before.
TEST_F(RealMemoryTest, ACapturesFootprintIsFurtherMemoryOfTheProgramsOwn) {
  auto m = MachineOf(Pattern(0x110000));
  m.Capture = pilk::CaptureDesc{
      "PILKCAP", {{0x1870, 0x1910, "environment"}, {0x99FF0, 0x9FFF0, "program"}, {0xD0001, 0xD0002, "one byte"}}};
  pilk::InstallMachine(m);
  const OwnMemory own = OwnMemoryRanges();
  ASSERT_EQ(own.Count, 4u) << "the data segment, then the footprint";
  const OwnRange data = OwnDataRange();
  EXPECT_EQ(data.First, data.Last) << "the data window stays as it was";
  EXPECT_EQ(own.Ranges[0].First, data.First);
  EXPECT_EQ(own.Ranges[1].First, MakeFar(0x0187, 0x0));
  EXPECT_EQ(own.Ranges[1].Last, MakeFar(0x0190, 0xF));
  EXPECT_EQ(own.Ranges[2].First, MakeFar(0x99FF, 0x0));
  EXPECT_EQ(own.Ranges[2].Last, MakeFar(0x9FFE, 0xF));
  EXPECT_EQ(own.Ranges[3].First, MakeFar(0xD000, 0x1));
  EXPECT_EQ(own.Ranges[3].Last, own.Ranges[3].First);

  pilk::InstallMachine(MachineOf(Pattern(0x110000)));
  EXPECT_EQ(OwnMemoryRanges().Count, 1u) << "the data segment alone";
}

TEST_F(RealMemoryTest, WritesLandOnlyInTheProgramDataAndAllOrNothing) {
  auto m = MachineOf(Pattern(0x100000));
  m.ProgramDataSegment = 0x3000;
  pilk::InstallMachine(m);
  const std::uint32_t base = 0x30000;
  const std::uint32_t size = sizeof(DataSegmentLayout);
  const std::uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ScanBuffer[0] = 0;
  const std::uint32_t buffer = base + DataAddress(&ScanBuffer[0]).Offset;
  EXPECT_TRUE(WriteRealBytes(buffer, bytes, 4));
  EXPECT_EQ(ScanBuffer[3], 0xEF);
  EXPECT_EQ(ReadRealByte(MakeFar(0x3000, DataAddress(&ScanBuffer[1]).Offset)), 0xAD);

  // Outside, or straddling either end: refused, nothing written.
  DS.ScanBufferEnd = 0x55;
  EXPECT_FALSE(WriteRealBytes(base - 4, bytes, 4));
  EXPECT_FALSE(WriteRealBytes(base + size - 2, bytes, 4));
  EXPECT_EQ(DS.ScanBufferEnd, 0x55);
  SearchPhrase.Length = 9;
  EXPECT_FALSE(WriteRealBytes(base - 1, bytes, 2));
  EXPECT_EQ(SearchPhrase.Length, 9);
  EXPECT_FALSE(WriteRealBytes(0x500, bytes, 1));
  EXPECT_EQ(ReadRealByte(MakeFar(0x0050, 0)), PatternAt(0x500)) << "the machine's memory is never written";
}

// The bytes a driver's move copies into directly: exactly those a write of
// the same range reaches, and only where that write is one stretch.
TEST_F(RealMemoryTest, DataBytesAreTheStretchAWriteReachesOrNone) {
  auto m = MachineOf(Pattern(0x100000));
  m.ProgramDataSegment = 0x3000;
  pilk::InstallMachine(m);
  const std::uint32_t base = 0x30000;
  const std::uint32_t size = sizeof(DataSegmentLayout);
  const std::uint32_t buffer = base + DataAddress(&ScanBuffer[0]).Offset;
  EXPECT_EQ(RealDataBytes(buffer, ScanChunkSize), &ScanBuffer[0]);
  EXPECT_EQ(RealDataBytes(base, size), reinterpret_cast<std::uint8_t*>(&DS));
  const struct {
    const char* what;
    std::uint32_t linear;
    std::size_t count;
  } refused[] = {
      {"no bytes", buffer, 0},
      {"before the data", base - 4, 4},
      {"over its start", base - 1, 2},
      {"over its end", base + size - 2, 4},
      {"another program's memory", 0x500, 16},
      {"past the high memory area", 0x10FFF0, 0x20},
  };
  for (const auto& c : refused) EXPECT_EQ(RealDataBytes(c.linear, c.count), nullptr) << c.what;

  // With the A20 line off an address from 1 MB up wraps: a range that wraps
  // onto the data whole is the data; one that wraps in its middle is none.
  const std::uint32_t wrapped = buffer + 0x100000;
  EXPECT_EQ(RealDataBytes(wrapped, 16), &ScanBuffer[0]);
  EXPECT_EQ(RealDataBytes(0xFFFF8, 16), nullptr);
  m.A20Enabled = true;
  pilk::InstallMachine(m);
  EXPECT_EQ(RealDataBytes(wrapped, 16), nullptr) << "A20 on: the high memory area, not the data";
  EXPECT_EQ(RealDataBytes(buffer, 16), &ScanBuffer[0]);
}

TEST_F(RealMemoryTest, BiosWordSetsTheSizeAndBrokenWordsAreRefusedNamingTheSource) {
  pilk::InstallMachine(MachineOf(Pattern(0x1000, 512)));
  EXPECT_EQ(BiosMemorySizeKB(), 512);
  auto given = MachineOf(Pattern(0x1000, 512));
  given.BiosKB = 256;
  pilk::InstallMachine(given);
  EXPECT_EQ(BiosMemorySizeKB(), 256);
  pilk::InstallMachine(MachineOf(Pattern(0x1000, 1023)));
  EXPECT_EQ(BiosMemorySizeKB(), 1023);

  struct Case {
    std::vector<std::uint8_t> image;
    const char* reason;
  } cases[] = {
      {Pattern(0x414), "too short"},         {std::vector<std::uint8_t>{}, "too short"},
      {Pattern(0x1000, 0), "holds 0 KB"},    {Pattern(0x1000, 1024), "1024 KB"},
      {Pattern(0x1000, 0xFFFF), "65535 KB"},
  };
  for (auto& c : cases) {
    auto memory = std::make_shared<Bytes>(c.image);
    try {
      pilk::MachineFromMemory(memory);
      ADD_FAILURE() << "accepted: " << c.reason;
    } catch (const pilk::HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("0040:0013"), std::string::npos) << e.what();
    }
    auto m = MachineOf(c.image);
    EXPECT_THROW(pilk::InstallMachine(m), pilk::HostError) << c.reason;
  }
}

class RawImageFile : public RealMemoryTest {
 protected:
  std::string Write(const std::vector<std::uint8_t>& bytes) { return folder_.Write("raw.img", bytes); }
  const pilk_test::TempFolder folder_{"raw"};
};

TEST_F(RawImageFile, IsReadInPlaceAndNamedInErrors) {
  const auto bytes = Pattern(0x20000, 128);
  const std::string path = Write(bytes);
  auto memory = pilk::OpenRawImage(path);
  EXPECT_EQ(memory->End(), 0x20000u);
  EXPECT_EQ(memory->Path(), path);
  EXPECT_EQ(memory->Read(0x1FFFF), bytes[0x1FFFF]);
  EXPECT_EQ(memory->Read(0x20000), 0xFF);
  std::uint8_t block[4];
  memory->ReadBlock(0x1FFFE, block, 4);
  EXPECT_EQ(block[1], bytes[0x1FFFF]);
  EXPECT_EQ(block[2], 0xFF);

  pilk::InstallMachine(pilk::MachineFromMemory(memory));
  EXPECT_EQ(BiosMemorySizeKB(), 128);
  EXPECT_EQ(ReadRealByte(MakeFar(0x1000, 0x0123)), bytes[0x10123]);

  try {
    pilk::OpenRawImage(path + ".missing");
    ADD_FAILURE() << "a missing image was opened";
  } catch (const pilk::HostError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ".missing"), std::string::npos) << e.what();
  }
  EXPECT_THROW(pilk::OpenRawImage(std::filesystem::temp_directory_path().string()), pilk::HostError);
}

// How the RAM from 0x110000 to the image's end becomes XMS blocks.
TEST(ExtendedMemoryLayout, ImageEndsGiveBlocksOfAtMost65535KBAndALastFreePiece) {
  constexpr std::uint64_t start = 0x110000;
  constexpr std::uint64_t piece = 65535ull * 1024;
  struct Case {
    std::uint64_t end;
    bool xms;
    std::size_t blocks;
    std::uint64_t extendedEnd;
  } cases[] = {
      {0x100000, false, 0, start},
      {start, false, 0, start},
      {start + 1023, false, 0, start},
      {start + 1024, true, 0, start + 1024},
      {start + 1024 + 1000, true, 0, start + 1024},
      {start + piece, true, 0, start + piece},
      {start + piece + 1024, true, 1, start + piece + 1024},
      {start + 3 * piece + 5 * 1024, true, 3, start + 3 * piece + 5 * 1024},
      {0x100000000ull, true, 63, start + ((0x100000000ull - start) / 1024) * 1024},
      {0x140000000ull, true, 63, start + ((0x100000000ull - start) / 1024) * 1024},
  };
  for (const auto& c : cases) {
    const auto m = pilk::MachineFromMemory(std::make_shared<Huge>(c.end));
    SCOPED_TRACE(c.end);
    EXPECT_EQ(m.XmsPresent, c.xms);
    EXPECT_FALSE(m.A20Enabled);
    EXPECT_FALSE(m.EmsPresent);
    EXPECT_FALSE(m.ProgramDataSegment.has_value());
    ASSERT_EQ(m.XmsBlocks.size(), c.blocks);
    EXPECT_EQ(m.ExtendedStart, start);
    if (c.xms) {
      EXPECT_EQ(m.ExtendedEnd, c.extendedEnd);
    }
    EXPECT_LE(m.ExtendedEnd, 0x100000000ull);
    std::uint64_t at = start;
    for (std::size_t i = 0; i < m.XmsBlocks.size(); ++i) {
      const auto& b = m.XmsBlocks[i];
      EXPECT_EQ(b.Linear, at);
      EXPECT_EQ(b.SizeKB, 65535);
      EXPECT_EQ(b.LockCount, 0);
      EXPECT_EQ(b.Note, "the image");
      if (i > 0) {
        EXPECT_GT(b.Handle, m.XmsBlocks[i - 1].Handle);
      }
      at += piece;
    }
    if (c.xms) {
      EXPECT_GT(m.ExtendedEnd, at) << "a last piece stays free";
    }
  }
}

}  // namespace
