// The platform's XMS driver through INT 0x2F and its entry point: the
// answers and error codes of each function, moves that copy or refuse (and
// then copy nothing), lock counts, allocation, the local A20 count and the
// driver's record of the calls it received.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machines/machines.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "platform/xms_driver.h"
#include "program/state/data_segment.h"
#include "support/test_machine.h"
#include "support/xms_call.h"

namespace {

using Bytes = testing_machine::VectorMemory;

std::uint8_t At(std::uint64_t a) { return static_cast<std::uint8_t>((a * 13 + (a >> 9)) & 0xFF); }

constexpr std::uint64_t End = 0x110000 + 512 * 1024;
constexpr std::uint16_t BlockA = 0x0400;  // 64 KB at 0x110000, unlocked
constexpr std::uint16_t BlockB = 0x0404;  // 16 KB at 0x120000, locked twice
constexpr std::uint16_t Unknown = 0x0402;

pilk::MachineDesc Machine(bool a20 = false) {
  std::vector<std::uint8_t> b(End);
  for (std::uint64_t a = 0; a < End; ++a) b[a] = At(a);
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  pilk::MachineDesc m;
  m.Memory = std::make_shared<Bytes>(std::move(b));
  m.Name = "xms test";
  m.A20Enabled = a20;
  m.XmsPresent = true;
  m.XmsBlocks = {{BlockA, 0x110000, 64, 0, "cache"}, {BlockB, 0x120000, 16, 2, "ram disk"}};
  m.ExtendedStart = 0x110000;
  m.ExtendedEnd = End;
  m.ProgramDataSegment = 0x2000;
  return m;
}

using testing_machine::XmsCall;

Registers Move(std::uint32_t length, std::uint16_t sh, std::uint32_t so, std::uint16_t dh, std::uint32_t dOff) {
  XmsMoveRecord = XmsMove{length, sh, so, dh, dOff};
  const FarPtr record = DataAddress(&XmsMoveRecord);
  Registers r;
  r.SetAH(0x0B);
  r.DS = record.Segment;
  r.SI = record.Offset;
  XmsFarCall(pilk::XmsDriverEntryPoint, r);
  return r;
}

// The scan buffer as a move destination: offset low, segment high.
std::uint32_t BufferDest(int index = 0) {
  const FarPtr p = DataAddress(&ScanBuffer[index]);
  return (std::uint32_t{p.Segment} << 16) | p.Offset;
}

class XmsDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataSegment();
    pilk::InstallMachine(Machine());
  }
  const pilk::XmsCallRecording recording_;
};

TEST_F(XmsDriverTest, MultiplexAnswersInstalledAndTheEntryPoint) {
  Registers r;
  r.AX = 0x4300;
  Intr(0x2F, r);
  EXPECT_EQ(r.AL(), 0x80);
  r.AX = 0x4310;
  Intr(0x2F, r);
  EXPECT_EQ(MakeFar(r.ES, r.BX), pilk::XmsDriverEntryPoint);

  auto none = Machine();
  none.XmsPresent = false;
  pilk::InstallMachine(none);
  r = Registers{};
  r.AX = 0x4300;
  Intr(0x2F, r);
  EXPECT_NE(r.AL(), 0x80);
  EXPECT_TRUE(pilk::XmsDriverCalls().empty());
}

TEST_F(XmsDriverTest, FunctionsAnswerWithAxAndTheInterfaceErrorCodes) {
  struct Case {
    const char* what;
    std::uint8_t function;
    std::uint16_t dx;
    std::uint16_t ax;
    pilk::XmsResult bl;  // checked when ax is 0
  } cases[] = {
      {"free an unknown handle", 0x0A, Unknown, 0, pilk::XmsResult::InvalidHandle},
      {"free handle 0", 0x0A, 0, 0, pilk::XmsResult::InvalidHandle},
      {"free a locked block", 0x0A, BlockB, 0, pilk::XmsResult::BlockLocked},
      {"lock an unknown handle", 0x0C, Unknown, 0, pilk::XmsResult::InvalidHandle},
      {"unlock an unlocked block", 0x0D, BlockA, 0, pilk::XmsResult::NotLocked},
      {"unlock an unknown handle", 0x0D, Unknown, 0, pilk::XmsResult::InvalidHandle},
      {"information on an unknown handle", 0x0E, Unknown, 0, pilk::XmsResult::InvalidHandle},
      {"information on handle 0", 0x0E, 0, 0, pilk::XmsResult::InvalidHandle},
      {"a function it does not have", 0x42, 0, 0, pilk::XmsResult::NotImplemented},
      {"query A20 while it is off", 0x07, 0, 0, pilk::XmsResult::Ok},
  };
  for (const auto& c : cases) {
    pilk::InstallMachine(Machine());
    const Registers r = XmsCall(c.function, c.dx);
    EXPECT_EQ(r.AX, c.ax) << c.what;
    EXPECT_EQ(pilk::XmsResultOf(r), c.bl) << c.what;
    ASSERT_EQ(pilk::XmsDriverBlocks().size(), 2u) << c.what << ": no block came or went";
  }
}

// The answers carry the interface's own error codes, byte for byte: the
// BL a caller reads is the code the interface defines.
TEST(XmsResult, CarriesTheInterfacesErrorCodes) {
  const struct {
    pilk::XmsResult result;
    std::uint8_t bl;
  } cases[] = {
      {pilk::XmsResult::Ok, 0x00},
      {pilk::XmsResult::NotImplemented, 0x80},
      {pilk::XmsResult::A20StillEnabled, 0x94},
      {pilk::XmsResult::NoMemory, 0xA0},
      {pilk::XmsResult::NoHandles, 0xA1},
      {pilk::XmsResult::InvalidHandle, 0xA2},
      {pilk::XmsResult::InvalidSourceHandle, 0xA3},
      {pilk::XmsResult::InvalidSourceOffset, 0xA4},
      {pilk::XmsResult::InvalidDestHandle, 0xA5},
      {pilk::XmsResult::InvalidDestOffset, 0xA6},
      {pilk::XmsResult::InvalidLength, 0xA7},
      {pilk::XmsResult::NotLocked, 0xAA},
      {pilk::XmsResult::BlockLocked, 0xAB},
      {pilk::XmsResult::LockOverflow, 0xAC},
  };
  for (const auto& c : cases) {
    Registers r;
    r.SetBL(c.bl);
    EXPECT_EQ(pilk::XmsResultOf(r), c.result) << std::hex << int{c.bl};
  }
}

TEST_F(XmsDriverTest, HandleInformationGivesLockCountFreeHandlesAndSize) {
  Registers r = XmsCall(0x0E, BlockB);
  EXPECT_EQ(r.AX, 1);
  EXPECT_EQ(r.BX >> 8, 2) << "lock count";
  EXPECT_EQ(r.BL(), pilk::XmsHandleRoom - 2) << "free handles";
  EXPECT_EQ(r.DX, 16);
  r = XmsCall(0x0E, BlockA);
  EXPECT_EQ(r.BX >> 8, 0);
  EXPECT_EQ(r.DX, 64);
}

TEST_F(XmsDriverTest, LockCountsUpAndDownAndLockGivesTheLinearAddress) {
  Registers r = XmsCall(0x0C, BlockA);
  ASSERT_EQ(r.AX, 1);
  EXPECT_EQ((std::uint32_t{r.DX} << 16) | r.BX, 0x110000u);
  XmsCall(0x0C, BlockA);
  EXPECT_EQ(XmsCall(0x0E, BlockA).BX >> 8, 2);
  EXPECT_EQ(pilk::XmsResultOf(XmsCall(0x0A, BlockA)), pilk::XmsResult::BlockLocked) << "a locked block is not freed";
  EXPECT_EQ(XmsCall(0x0D, BlockA).AX, 1);
  EXPECT_EQ(XmsCall(0x0D, BlockA).AX, 1);
  r = XmsCall(0x0D, BlockA);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::NotLocked);
  EXPECT_EQ(XmsCall(0x0A, BlockA).AX, 1);
  EXPECT_EQ(pilk::XmsResultOf(XmsCall(0x0E, BlockA)), pilk::XmsResult::InvalidHandle)
      << "a freed handle is no longer allocated";
}

TEST_F(XmsDriverTest, AllocationTakesFreeMemoryAboveTheMachineHandlesAndZeroKBSucceeds) {
  Registers r = XmsCall(0x08);
  EXPECT_EQ(r.AX, 432) << "largest free block";
  EXPECT_EQ(r.DX, 432) << "total free";

  r = XmsCall(0x09, 432);
  ASSERT_EQ(r.AX, 1);
  const std::uint16_t reserved = r.DX;
  EXPECT_GT(reserved, BlockB) << "numbered above the machine's blocks";
  EXPECT_LE(reserved - BlockA, 256) << "within the census's reach of every block";
  r = XmsCall(0x0C, reserved);
  EXPECT_EQ((std::uint32_t{r.DX} << 16) | r.BX, 0x124000u);
  XmsCall(0x0D, reserved);

  r = XmsCall(0x08);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::NoMemory);
  r = XmsCall(0x09, 1);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::NoMemory);

  r = XmsCall(0x09, 0);
  ASSERT_EQ(r.AX, 1) << "a block of 0 KB is handed out even with no memory left";
  const std::uint16_t empty = r.DX;
  EXPECT_NE(empty, reserved);
  EXPECT_EQ(XmsCall(0x0E, empty).DX, 0);

  EXPECT_EQ(XmsCall(0x0A, reserved).AX, 1);
  EXPECT_EQ(XmsCall(0x08).AX, 432) << "freed memory is free again";
  EXPECT_EQ(pilk::XmsResultOf(XmsCall(0x09, 433)), pilk::XmsResult::NoMemory);
}

// A block of 0 KB holds no byte: wherever it lies, the free memory around
// it stays one piece, and the reservation takes all of it.
TEST_F(XmsDriverTest, BlockOfNoBytesLeavesTheFreeMemoryWhole) {
  for (const std::uint32_t at : {0x124000u, 0x150000u, 0x18FC00u}) {
    SCOPED_TRACE(at);
    auto m = Machine();
    m.XmsBlocks.push_back({0x0408, at, 0, 0, "empty"});
    pilk::InstallMachine(m);
    const auto free = pilk::XmsDriverFreeMemory();
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].Linear, 0x124000u);
    EXPECT_EQ(free[0].Size, End - 0x124000u);
    Registers r = XmsCall(0x08);
    EXPECT_EQ(r.AX, 432) << "largest free block";
    EXPECT_EQ(r.DX, 432) << "total free";
    r = XmsCall(0x09, 432);
    ASSERT_EQ(r.AX, 1);
    r = XmsCall(0x0C, r.DX);
    EXPECT_EQ((std::uint32_t{r.DX} << 16) | r.BX, 0x124000u);
  }
}

TEST_F(XmsDriverTest, AllocationRunsOutOfHandles) {
  std::size_t given = 0;
  for (; given < 1000; ++given) {
    const Registers r = XmsCall(0x09, 0);
    if (r.AX != 1) {
      EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::NoHandles);
      break;
    }
  }
  EXPECT_EQ(given + 2, pilk::XmsHandleRoom);
}

TEST_F(XmsDriverTest, MoveCopiesBlockBytesIntoTheCallersBuffer) {
  Registers r = Move(16, BlockA, 0x100, 0, BufferDest(4));
  ASSERT_EQ(r.AX, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ScanBuffer[4 + i], At(0x110100 + i)) << i;
  // A whole block, to its last byte.
  r = Move(16380, BlockB, 4, 0, BufferDest());
  ASSERT_EQ(r.AX, 1);
  EXPECT_EQ(ScanBuffer[16379], At(0x120000 + 16 * 1024 - 1));
  // Handle 0 names conventional memory by segment:offset.
  r = Move(8, 0, (0x0123u << 16) | 0x0004, 0, BufferDest());
  ASSERT_EQ(r.AX, 1);
  EXPECT_EQ(ScanBuffer[0], At(0x1234));
  EXPECT_EQ(ScanBuffer[7], At(0x123B));
  // A length of 0 copies nothing and succeeds.
  ScanBuffer[0] = 0x5A;
  EXPECT_EQ(Move(0, BlockA, 0, 0, BufferDest()).AX, 1);
  EXPECT_EQ(ScanBuffer[0], 0x5A);
  const auto& calls = pilk::XmsDriverCalls();
  ASSERT_FALSE(calls.empty());
  ASSERT_TRUE(calls.back().Move.has_value());
  EXPECT_EQ(calls.back().Move->SourceHandle, BlockA);
}

TEST_F(XmsDriverTest, RefusedMovesGiveTheirCodeAndCopyNothing) {
  const FarPtr data = DataAddress(&DS);
  const std::uint32_t dataEnd = (std::uint32_t{data.Segment} << 16) | (sizeof(DataSegmentLayout) - 2);
  struct Case {
    const char* what;
    std::uint32_t length;
    std::uint16_t sh;
    std::uint32_t so;
    std::uint16_t dh;
    std::uint32_t dOff;
    pilk::XmsResult bl;
  } cases[] = {
      {"odd length", 15, BlockA, 0, 0, BufferDest(), pilk::XmsResult::InvalidLength},
      {"unknown source handle", 16, Unknown, 0, 0, BufferDest(), pilk::XmsResult::InvalidSourceHandle},
      {"source offset past the block", 16, BlockB, 16 * 1024 + 2, 0, BufferDest(),
       pilk::XmsResult::InvalidSourceOffset},
      {"range past the block's end", 16, BlockB, 16 * 1024 - 8, 0, BufferDest(), pilk::XmsResult::InvalidLength},
      {"unknown destination handle", 16, BlockA, 0, Unknown, 0, pilk::XmsResult::InvalidDestHandle},
      {"destination offset past the block", 16, BlockA, 0, BlockB, 16 * 1024 + 2, pilk::XmsResult::InvalidDestOffset},
      {"destination range past the block", 16, BlockA, 0, BlockB, 16 * 1024 - 8, pilk::XmsResult::InvalidLength},
      {"into extended memory", 16, BlockA, 0, BlockB, 0, pilk::XmsResult::InvalidDestOffset},
      {"into another program's memory", 16, BlockA, 0, 0, 0x00500000, pilk::XmsResult::InvalidDestOffset},
      {"over the end of the caller's data", 16, BlockA, 0, 0, dataEnd, pilk::XmsResult::InvalidDestOffset},
  };
  for (const auto& c : cases) {
    for (auto& b : ScanBuffer) b = 0x5A;
    DS.ScanBufferEnd = 0x5A;
    const Registers r = Move(c.length, c.sh, c.so, c.dh, c.dOff);
    EXPECT_EQ(r.AX, 0) << c.what;
    EXPECT_EQ(pilk::XmsResultOf(r), c.bl) << c.what;
    bool untouched = DS.ScanBufferEnd == 0x5A;
    for (auto b : ScanBuffer) untouched = untouched && b == 0x5A;
    EXPECT_TRUE(untouched) << c.what << ": bytes were copied";
  }
}

TEST_F(XmsDriverTest, LocalA20CountDrivesTheLineAndRealModeMemory) {
  const FarPtr hma = MakeFar(0xFFFF, 0x0010);
  EXPECT_EQ(ReadRealByte(hma), At(0)) << "A20 off: wraps to the bottom";
  EXPECT_EQ(XmsCall(0x05).AX, 1);
  EXPECT_EQ(pilk::XmsDriverLocalA20Count(), 1);
  EXPECT_EQ(XmsCall(0x07).AX, 1);
  EXPECT_EQ(ReadRealByte(hma), At(0x100000)) << "A20 on: the high memory area";
  XmsCall(0x05);
  Registers r = XmsCall(0x06);
  EXPECT_EQ(r.AX, 0) << "one enable is still in force";
  EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::A20StillEnabled);
  EXPECT_EQ(XmsCall(0x07).AX, 1);
  EXPECT_EQ(XmsCall(0x06).AX, 1);
  EXPECT_EQ(XmsCall(0x07).AX, 0);
  EXPECT_EQ(ReadRealByte(hma), At(0));

  // Enabled by someone else before: a local disable leaves it on.
  pilk::InstallMachine(Machine(true));
  EXPECT_EQ(XmsCall(0x07).AX, 1);
  r = XmsCall(0x06);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::A20StillEnabled);
  EXPECT_EQ(ReadRealByte(hma), At(0x100000));
}

TEST_F(XmsDriverTest, RecordsEveryCallWithItsRegistersAndInstallClearsTheRecord) {
  XmsCall(0x07);
  XmsCall(0x0E, BlockA);
  XmsCall(0x0A, Unknown);
  const auto& calls = pilk::XmsDriverCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Function, 0x07);
  EXPECT_EQ(calls[1].Function, 0x0E);
  EXPECT_EQ(calls[1].In.DX, BlockA);
  EXPECT_EQ(calls[1].Out.DX, 64);
  EXPECT_EQ(calls[2].Out.AX, 0);
  EXPECT_EQ(pilk::XmsResultOf(calls[2].Out), pilk::XmsResult::InvalidHandle);
  pilk::InstallMachine(Machine());
  EXPECT_TRUE(pilk::XmsDriverCalls().empty());
}

// A search makes a call for every chunk it reads: none is kept unless a
// test asks for the record.
TEST(XmsDriverRecording, OnlyWhileATestAsksForIt) {
  ResetDataSegment();
  pilk::InstallMachine(Machine());
  XmsCall(0x07);
  XmsCall(0x0E, BlockA);
  EXPECT_TRUE(pilk::XmsDriverCalls().empty()) << "off unless asked";
  {
    const pilk::XmsCallRecording recording;
    pilk::InstallMachine(Machine());
    XmsCall(0x0E, BlockB);
    ASSERT_EQ(pilk::XmsDriverCalls().size(), 1u) << "the switch outlasts an installation";
    EXPECT_EQ(pilk::XmsDriverCalls()[0].In.DX, BlockB);
  }
  XmsCall(0x07);
  EXPECT_EQ(pilk::XmsDriverCalls().size(), 1u) << "off again once the test is done";
}

TEST_F(XmsDriverTest, ACallBesideTheEntryPointFindsNoDriver) {
  Registers r;
  r.SetAH(0x0A);
  r.DX = BlockA;
  XmsFarCall(MakeFar(pilk::XmsDriverEntryPoint.Segment, 0x0000), r);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(pilk::XmsResultOf(r), pilk::XmsResult::NotImplemented);
  EXPECT_TRUE(pilk::XmsDriverBlock(BlockA).has_value());
}

TEST_F(XmsDriverTest, RawImageReservationTakesTheLastPieceAndComesLastInHandleOrder) {
  // 0x110000 + 65,535 KB + 8 KB: one block of the image, 8 KB free.
  class Sparse final : public pilk::PhysicalMemory {
   public:
    std::uint8_t Read(std::uint64_t a) const override { return a == 0x413 ? 0x80 : a == 0x414 ? 0x02 : 0x00; }
    std::uint64_t End() const override { return 0x110000 + (65535ull + 8) * 1024; }
    std::string Kind() const override { return "sparse"; }
    std::vector<pilk::MemorySegment> Segments() const override { return {{0, End(), "RAM"}}; }
  };
  pilk::InstallMachine(pilk::MachineFromMemory(std::make_shared<Sparse>()));
  ASSERT_TRUE(pilk::XmsDriverInstalled());
  Registers r = XmsCall(0x08);
  EXPECT_EQ(r.AX, 8);
  r = XmsCall(0x09, r.AX);
  ASSERT_EQ(r.AX, 1);
  const std::uint16_t reserved = r.DX;
  const auto blocks = pilk::XmsDriverBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.back().Handle, reserved);
  EXPECT_EQ(blocks.back().Linear, 0x110000u + 65535u * 1024u);
  EXPECT_EQ(blocks.front().Owner, "the image");
}

}  // namespace
