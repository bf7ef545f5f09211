// The platform's EMS driver through INT 0x67 and the DOS vector query: its
// device header, page counts, allocation (zero pages refused), the handle
// list with handle 0, deallocation, moves that copy or refuse (and then
// copy nothing), and its record of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "program/state/data_segment.h"
#include "support/test_machine.h"

namespace {

using Bytes = testing_machine::VectorMemory;

// The pages lie above the first megabyte, so real-mode addresses and page contents do not overlap
// in the image. Page(4), for example, is 0x130000.
constexpr std::uint64_t PagesAt = 0x120000;
constexpr std::uint64_t Page(int n) { return PagesAt + std::uint64_t(n) * 16384; }
// The shifted term tells pages apart: 16384 * 11 is a multiple of 256, so without it every page
// would hold the same bytes. With it, the same offset one page on differs by 16.
std::uint8_t At(std::uint64_t a) { return static_cast<std::uint8_t>((a * 11 + (a >> 10)) & 0xFF); }

// Handles 0 (no pages), 3 (pages 4 and 1: out of order), 5 (page 0); pages
// 2, 3 and 5 unallocated.
pilk::MachineDesc Machine(std::vector<std::uint8_t> low = {}) {
  std::vector<std::uint8_t> b(Page(6));
  for (std::uint64_t a = 0; a < b.size(); ++a) b[a] = At(a);
  // The word at 0x413 is the BIOS count of conventional memory in KB, low byte first: 0x0280 is
  // 640.
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  // The caller's bytes go in last and replace what is there. An image that reaches past 0x414 must
  // therefore set the memory size again itself.
  std::copy(low.begin(), low.end(), b.begin());
  pilk::MachineDesc m;
  m.Memory = std::make_shared<Bytes>(std::move(b));
  m.Name = "ems test";
  m.EmsPresent = true;
  // Logical page 0 of handle 3 is physical page 4 and logical page 1 is physical page 1, so a move
  // that ignored the mapping would fetch the wrong bytes.
  m.EmsHandles = {{0, {}, "system"}, {3, {Page(4), Page(1)}, "editor"}, {5, {Page(0)}, "sheet"}};
  m.EmsFreePages = {Page(2), Page(3), Page(5)};
  m.EmsHeaderSegment = 0xC000;
  m.ProgramDataSegment = 0x2000;
  return m;
}

// The answer comes back in the same registers, with the status in AH.
Registers Int67(std::uint8_t function, std::uint16_t bx = 0, std::uint16_t dx = 0) {
  Registers r;
  r.SetAH(function);
  r.BX = bx;
  r.DX = dx;
  Intr(0x67, r);
  return r;
}

std::string StringAt(std::uint16_t segment, std::uint16_t offset, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += static_cast<char>(ReadRealByte(MakeFar(segment, static_cast<std::uint16_t>(offset + i))));
  return s;
}

Registers MoveRegion(EmsMoveRegion region, std::uint8_t al = 0) {
  // The driver gets the record by its real-mode address in DS:SI, so the region is first copied to
  // a variable in the data segment, which has such an address.
  EmsMoveRecord = region;
  const FarPtr record = DataAddress(&EmsMoveRecord);
  Registers r;
  // AH is the function 0x57 and AL the subfunction: 0 moves, 1 asks for an exchange.
  r.AX = static_cast<std::uint16_t>(0x5700 | al);
  r.DS = record.Segment;
  r.SI = record.Offset;
  Intr(0x67, r);
  return r;
}

EmsMoveRegion ToBuffer(std::uint32_t length, std::uint16_t handle, std::uint16_t offset, std::uint16_t page) {
  const FarPtr buffer = DataAddress(&ScanBuffer[0]);
  // Source type 1 is expanded memory, where the segment field holds a logical page number.
  // Destination type 0 is conventional memory, which has no handle and takes a real segment and
  // offset.
  return EmsMoveRegion{length, 1, handle, offset, page, 0, 0, buffer.Offset, buffer.Segment};
}

class EmsDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataSegment();
    pilk::InstallMachine(Machine());
  }
  // As a member it is constructed before SetUp runs, so recording is already on when the machine
  // is installed.
  const pilk::EmsCallRecording recording_;
};

TEST_F(EmsDriverTest, VectorQueryLeadsToTheDeviceHeaderWithTheName) {
  Registers r;
  // DOS function 0x35 returns the vector whose number is in AL, here 0x67, in ES:BX.
  r.AX = 0x3567;
  Intr(0x21, r);
  EXPECT_EQ(r.ES, 0xC000);
  // A DOS device header holds the device name in the eight bytes from offset 10.
  EXPECT_EQ(StringAt(r.ES, 10, 8), "EMMXXXX0") << "laid over memory that held no header";

  // A header the image already holds stays as it is.
  std::vector<std::uint8_t> low(0xD0000, 0x00);
  // The ten bytes of filler bring the name to offset 10, where a header has it. They also show
  // whether the driver wrote its own header over this one.
  std::memcpy(low.data() + 0xC0000, "HEADER::::EMMXXXX0", 18);
  // The zero-filled image covers the memory size, so it is put back.
  low[0x413] = 0x80;
  low[0x414] = 0x02;
  pilk::InstallMachine(Machine(low));
  EXPECT_EQ(StringAt(0xC000, 0, 18), "HEADER::::EMMXXXX0");
}

TEST_F(EmsDriverTest, WithoutADriverTheVectorLeadsWhereNoNameIs) {
  // An image that still holds an old driver's header, and the name in the
  // ROM segment: neither makes a driver.
  std::vector<std::uint8_t> low(0x100000, 0x20);
  std::memcpy(low.data() + 0xC0000 + 10, "EMMXXXX0", 8);
  // Here the name starts at offset 12, not 10. That is why the loop below searches on through the
  // segment instead of looking at one place.
  std::memcpy(low.data() + 0xF0000 + 10, "xxEMMXXXX0", 10);
  // Vector 0x67 lies at 0x67 * 4 = 0x19C, offset word first, so its segment is in bytes 2 and 3,
  // low byte first.
  low[0x67 * 4 + 2] = 0x00;
  low[0x67 * 4 + 3] = 0xC0;  // the image's vector 0x67 points at C000
  low[0x413] = 0x80;
  low[0x414] = 0x02;
  auto m = Machine(low);
  m.EmsPresent = false;
  pilk::InstallMachine(m);
  Registers r;
  r.AX = 0x3567;
  Intr(0x21, r);
  std::string s;
  // The counter is wider than 16 bits because a 16-bit one would wrap after 0xFFFF and the loop
  // could run on without end.
  for (std::uint32_t o = 10; o <= 0xFFFF; ++o) {
    const std::uint8_t b = ReadRealByte(MakeFar(r.ES, static_cast<std::uint16_t>(o)));
    if (b == 0) break;
    s += static_cast<char>(b);
  }
  EXPECT_EQ(s.find("EMMXXXX0"), std::string::npos) << "segment " << std::hex << r.ES;
  // INT 0x67 then reaches nothing: registers come back as they went.
  const Registers before = [] {
    Registers x;
    x.AX = 0x4200;
    x.BX = 0x1234;
    return x;
  }();
  Registers after = before;
  Intr(0x67, after);
  EXPECT_EQ(after.AX, before.AX);
  EXPECT_EQ(after.BX, before.BX);

  // Other vectors come from the machine's interrupt table.
  r.AX = 0x3510;
  // Vector 0x10 lies at 0x10 * 4 = 0x40. The bytes 65 F0 00 F0 read as offset F065 and segment
  // F000.
  low[0x40] = 0x65;
  low[0x41] = 0xF0;
  low[0x42] = 0x00;
  low[0x43] = 0xF0;
  pilk::InstallMachine(Machine(low));
  Intr(0x21, r);
  EXPECT_EQ(r.ES, 0xF000);
  EXPECT_EQ(r.BX, 0xF065);
}

TEST_F(EmsDriverTest, FunctionsAnswerWithTheirStatus) {
  struct Case {
    const char* what;
    std::uint8_t function;
    std::uint16_t bx, dx;
    pilk::EmsStatus ah;
    std::uint16_t bxOut;  // checked when ah is Ok
  } cases[] = {
      {"status", 0x40, 0, 0, pilk::EmsStatus::Ok, 0},
      {"page frame", 0x41, 0, 0, pilk::EmsStatus::Ok, pilk::EmsPageFrameSegment},
      {"unallocated pages", 0x42, 0, 0, pilk::EmsStatus::Ok, 3},
      {"allocate zero pages", 0x43, 0, 0, pilk::EmsStatus::ZeroPages, 0},
      {"allocate more than there are", 0x43, 7, 0, pilk::EmsStatus::MoreThanTotal, 0},
      {"allocate more than are free", 0x43, 4, 0, pilk::EmsStatus::NotEnoughPages, 0},
      {"deallocate an unknown handle", 0x45, 0, 4, pilk::EmsStatus::InvalidHandle, 0},
      {"handle count", 0x4B, 0, 0, pilk::EmsStatus::Ok, 3},
      {"pages of handle 3", 0x4C, 0, 3, pilk::EmsStatus::Ok, 2},
      {"pages of an unknown handle", 0x4C, 0, 9, pilk::EmsStatus::InvalidHandle, 0},
      {"undefined function", 0x60, 0, 0, pilk::EmsStatus::UndefinedFunction, 0},
  };
  for (const auto& c : cases) {
    // A new machine for each case keeps an allocation or release in one from changing the counts
    // of the next.
    pilk::InstallMachine(Machine());
    // The machine has six pages, three of them free. Asking for 7 exceeds the total, while asking
    // for 4 exceeds only what is free, and the two get different statuses. The handle count of 3
    // includes handle 0.
    const Registers r = Int67(c.function, c.bx, c.dx);
    EXPECT_EQ(pilk::EmsStatusOf(r), c.ah) << c.what;
    // An expected value of 0 means BX is not compared, as in the status case.
    if (c.ah == pilk::EmsStatus::Ok && c.bxOut != 0) {
      EXPECT_EQ(r.BX, c.bxOut) << c.what;
    }
    EXPECT_EQ(pilk::EmsDriverFreePages().size(), 3u) << c.what << ": no page was taken";
  }
  // Handle 3 owns two pages, handle 5 one, and three are free.
  EXPECT_EQ(Int67(0x42).DX, 6) << "total pages";
  // The version has its major number in the high four bits and its minor number in the low four.
  EXPECT_EQ(Int67(0x46).AL(), 0x40) << "version 4.0";
}

// The answers carry the interface's own status codes, byte for byte: the
// AH a caller reads is the status the interface defines.
TEST(EmsStatus, CarriesTheInterfacesStatusCodes) {
  const struct {
    pilk::EmsStatus status;
    std::uint8_t ah;
  } cases[] = {
      {pilk::EmsStatus::Ok, 0x00},
      {pilk::EmsStatus::SoftwareFault, 0x80},
      {pilk::EmsStatus::InvalidHandle, 0x83},
      {pilk::EmsStatus::UndefinedFunction, 0x84},
      {pilk::EmsStatus::NoHandles, 0x85},
      {pilk::EmsStatus::MoreThanTotal, 0x87},
      {pilk::EmsStatus::NotEnoughPages, 0x88},
      {pilk::EmsStatus::ZeroPages, 0x89},
      {pilk::EmsStatus::PageOutOfRange, 0x8A},
      {pilk::EmsStatus::UndefinedSubfunction, 0x8F},
      {pilk::EmsStatus::RegionPastHandle, 0x93},
      {pilk::EmsStatus::OffsetTooLarge, 0x95},
      {pilk::EmsStatus::RegionTooLong, 0x96},
      {pilk::EmsStatus::UndefinedMemoryType, 0x98},
      {pilk::EmsStatus::AddressWraps, 0xA2},
  };
  for (const auto& c : cases) {
    Registers r;
    r.SetAH(c.ah);
    // The code is widened to int because the stream would print a uint8_t as a character.
    EXPECT_EQ(pilk::EmsStatusOf(r), c.status) << std::hex << int{c.ah};
  }
}

TEST_F(EmsDriverTest, ReservingEveryFreePageLeavesNoneAndZeroPagesAreRefused) {
  // This takes all three free pages. Handle 0 is in use, so 1 is the lowest number left.
  Registers r = Int67(0x43, 3);
  ASSERT_EQ(pilk::EmsStatusOf(r), pilk::EmsStatus::Ok);
  const std::uint16_t reserved = r.DX;
  EXPECT_EQ(reserved, 1) << "the lowest free handle number";
  EXPECT_EQ(Int67(0x42).BX, 0);
  r = Int67(0x43, 0);
  EXPECT_EQ(pilk::EmsStatusOf(r), pilk::EmsStatus::ZeroPages)
      << "no free page: the reservation asks for none and is refused";
  EXPECT_EQ(Int67(0x4B).BX, 4) << "no handle was created for it";

  EXPECT_EQ(pilk::EmsStatusOf(Int67(0x45, 0, reserved)), pilk::EmsStatus::Ok);
  EXPECT_EQ(Int67(0x42).BX, 3);
  EXPECT_EQ(pilk::EmsStatusOf(Int67(0x45, 0, reserved)), pilk::EmsStatus::InvalidHandle) << "a handle is freed once";
  // The system's handle gives its pages back but stays.
  EXPECT_EQ(pilk::EmsStatusOf(Int67(0x45, 0, 0)), pilk::EmsStatus::Ok);
  // Handle 0 is still counted beside 3 and 5, although its release succeeded.
  EXPECT_EQ(Int67(0x4B).BX, 3);
}

TEST_F(EmsDriverTest, AllHandlePagesListsEveryActiveHandleWithHandleZero) {
  const Registers reserved = Int67(0x43, 3);
  const FarPtr table = DataAddress(&EmsHandleTable[0]);
  Registers r;
  r.SetAH(0x4D);
  r.ES = table.Segment;
  r.DI = table.Offset;
  // Four handles are active, so this fifth entry is a marker that must survive the call.
  EmsHandleTable[4] = {0xBEEF, 0xBEEF};
  Intr(0x67, r);
  EXPECT_EQ(pilk::EmsStatusOf(r), pilk::EmsStatus::Ok);
  ASSERT_EQ(r.BX, 4);
  // The list runs by handle number, not by age: the handle just allocated, 1, comes before 3 and
  // 5.
  const EmsHandleEntry expected[] = {{0, 0}, {reserved.DX, 3}, {3, 2}, {5, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(EmsHandleTable[i].Handle, expected[i].Handle) << i;
    EXPECT_EQ(EmsHandleTable[i].Pages, expected[i].Pages) << i;
  }
  EXPECT_EQ(EmsHandleTable[4].Handle, 0xBEEF) << "nothing written past the list";

  // Into memory that is not the caller's: refused.
  r = Registers{};
  r.SetAH(0x4D);
  // DI is 0, so the table would go to linear 0x500, well below the program's data segment at
  // 0x2000.
  r.ES = 0x0050;
  Intr(0x67, r);
  EXPECT_NE(pilk::EmsStatusOf(r), pilk::EmsStatus::Ok);
}

TEST_F(EmsDriverTest, MoveCopiesAcrossLogicalPagesFromTheirPhysicalPages) {
  // The region starts 100 bytes before the end of logical page 0, so its second half comes from
  // logical page 1. Reading straight on in memory would give physical page 5 instead.
  Registers r = MoveRegion(ToBuffer(200, 3, 16384 - 100, 0));
  ASSERT_EQ(pilk::EmsStatusOf(r), pilk::EmsStatus::Ok);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ScanBuffer[i], At(Page(4) + 16384 - 100 + i)) << i;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ScanBuffer[100 + i], At(Page(1) + i)) << i;
  // To the handle's very last byte.
  r = MoveRegion(ToBuffer(16380, 3, 4, 1));
  ASSERT_EQ(pilk::EmsStatusOf(r), pilk::EmsStatus::Ok);
  EXPECT_EQ(ScanBuffer[16379], At(Page(1) + 16383));
  const auto& calls = pilk::EmsDriverCalls();
  ASSERT_TRUE(calls.back().Move.has_value());
  EXPECT_EQ(calls.back().Move->SourceHandle, 3);
  EXPECT_EQ(calls.back().Move->Length, 16380u);
}

TEST_F(EmsDriverTest, RefusedMovesGiveTheirStatusAndCopyNothing) {
  // The region is taken by value, so each case alters its own copy of the valid one.
  auto with = [](EmsMoveRegion m, auto change) {
    change(m);
    return m;
  };
  // Each region breaks one rule. Offset 16380 plus 16 bytes runs past handle 3's second and last
  // page, 0x100001 is one byte over 1 MB, and a destination offset of 0xFFF8 leaves room for 8 of
  // the 16 bytes before it wraps.
  struct Case {
    const char* what;
    EmsMoveRegion region;
    std::uint8_t al;
    pilk::EmsStatus ah;
  } cases[] = {
      {"unknown handle", ToBuffer(16, 4, 0, 0), 0, pilk::EmsStatus::InvalidHandle},
      {"offset above 16,383", ToBuffer(16, 3, 16384, 0), 0, pilk::EmsStatus::OffsetTooLarge},
      {"page past the handle", ToBuffer(16, 3, 0, 2), 0, pilk::EmsStatus::PageOutOfRange},
      {"page of a handle with none", ToBuffer(16, 0, 0, 0), 0, pilk::EmsStatus::PageOutOfRange},
      {"region past the last page", ToBuffer(16, 3, 16380, 1), 0, pilk::EmsStatus::RegionPastHandle},
      {"region over 1 MB", ToBuffer(0x100001, 3, 0, 0), 0, pilk::EmsStatus::RegionTooLong},
      {"undefined memory type", with(ToBuffer(16, 3, 0, 0), [](EmsMoveRegion& m) { m.SourceType = 2; }), 0,
       pilk::EmsStatus::UndefinedMemoryType},
      {"exchange", ToBuffer(16, 3, 0, 0), 1, pilk::EmsStatus::UndefinedSubfunction},
      {"into expanded memory",
       with(ToBuffer(16, 3, 0, 0),
            [](EmsMoveRegion& m) { m.DestType = 1, m.DestHandle = 5, m.DestOffset = 0, m.DestSegment = 0; }),
       0, pilk::EmsStatus::SoftwareFault},
      {"into another program's memory",
       with(ToBuffer(16, 3, 0, 0), [](EmsMoveRegion& m) { m.DestSegment = 0x0050, m.DestOffset = 0; }), 0,
       pilk::EmsStatus::SoftwareFault},
      {"conventional region past 1 MB",
       with(ToBuffer(16, 3, 0, 0), [](EmsMoveRegion& m) { m.DestSegment = 0xFFFF, m.DestOffset = 0xFFF8; }), 0,
       pilk::EmsStatus::AddressWraps},
  };
  for (const auto& c : cases) {
    // The fill is renewed for each case, so bytes copied by one are not blamed on the next.
    for (auto& b : ScanBuffer) b = 0x5A;
    const Registers r = MoveRegion(c.region, c.al);
    EXPECT_EQ(pilk::EmsStatusOf(r), c.ah) << c.what;
    bool untouched = true;
    for (auto b : ScanBuffer) untouched = untouched && b == 0x5A;
    EXPECT_TRUE(untouched) << c.what << ": bytes were copied";
  }
  // A length of 0 copies nothing, even from a handle with no pages.
  EXPECT_EQ(pilk::EmsStatusOf(MoveRegion(ToBuffer(0, 0, 0, 0))), pilk::EmsStatus::Ok);
  // The buffer still holds the fill of the last refused case.
  EXPECT_EQ(ScanBuffer[0], 0x5A);
}

TEST_F(EmsDriverTest, RecordsEveryCallAndInstallClearsTheRecord) {
  Int67(0x42);
  Int67(0x43, 0);
  // Both registers as they came in and as they went out are kept for each call, so a test can
  // check what was asked as well as what was answered.
  const auto& calls = pilk::EmsDriverCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Function, 0x42);
  EXPECT_EQ(calls[0].Out.BX, 3);
  EXPECT_EQ(calls[1].In.BX, 0);
  EXPECT_EQ(pilk::EmsStatusOf(calls[1].Out), pilk::EmsStatus::ZeroPages);
  pilk::InstallMachine(Machine());
  EXPECT_TRUE(pilk::EmsDriverCalls().empty());
}

// This is a plain TEST because the fixture would switch recording on for its whole length.
TEST(EmsDriverRecording, OnlyWhileATestAsksForIt) {
  ResetDataSegment();
  pilk::InstallMachine(Machine());
  Int67(0x42);
  EXPECT_TRUE(pilk::EmsDriverCalls().empty()) << "off unless asked";
  {
    const pilk::EmsCallRecording recording;
    // Installing empties the record but leaves the switch on, so the one call expected below is
    // the 0x4C.
    pilk::InstallMachine(Machine());
    Int67(0x4C, 0, 3);
    ASSERT_EQ(pilk::EmsDriverCalls().size(), 1u) << "the switch outlasts an installation";
    EXPECT_EQ(pilk::EmsDriverCalls()[0].In.DX, 3);
  }
  Int67(0x42);
  // The earlier record stays readable after the switch goes off, and the last call adds nothing to
  // it.
  EXPECT_EQ(pilk::EmsDriverCalls().size(), 1u) << "off again once the test is done";
}

}  // namespace

// Moves through a handle's pages in order tell the machine's memory of the
// pages that come next, each once and before it is read, none past the
// handle's last.
TEST(EmsDriverReadAhead, MovesTellTheMemoryOfTheNextPagesOnce) {
  // Stands in for the machine's memory and notes each address announced by WillRead. The list is
  // mutable because WillRead is const, and the count must be a whole page.
  struct Told final : testing_machine::VectorMemory {
    using VectorMemory::VectorMemory;
    void WillRead(std::uint64_t address, std::size_t count) const override {
      told.push_back(address);
      EXPECT_EQ(count, 16384u);
    }
    mutable std::vector<std::uint64_t> told;
  };
  std::vector<std::uint8_t> b(Page(14));
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  auto memory = std::make_shared<Told>(std::move(b));
  pilk::MachineDesc m;
  m.Memory = memory;
  m.EmsPresent = true;
  std::vector<std::uint64_t> pages;
  // Logical page 0 is Page(11) and logical page 11 is Page(0), so announcing the next physical
  // address instead of the handle's next page would fail.
  for (int i = 11; i >= 0; --i) pages.push_back(Page(i));  // scattered: last to first
  m.EmsHandles = {{0, {}, "system"}, {1, pages, "editor"}};
  m.ProgramDataSegment = 0x2000;
  ResetDataSegment();
  pilk::InstallMachine(m);
  // A scan's chunks, each 16,380 bytes, overlapping by 16.
  for (std::uint32_t at = 0; at + 16380 <= 12 * 16384; at += 16364) {
    // The step of 16,364 is 16,380 less the overlap of 16. The second chunk starts at 16364 in
    // page 0 and ends at 32743 in page 1, so page 1 must have been announced by then.
    const auto page = static_cast<std::uint16_t>(at / 16384);
    ASSERT_EQ(pilk::EmsStatusOf(MoveRegion(ToBuffer(16380, 1, static_cast<std::uint16_t>(at % 16384), page))),
              pilk::EmsStatus::Ok);
    // Every page this move read was told of before (but the first).
    for (std::uint32_t p = std::max<std::uint32_t>(page, 1); p <= (at + 16379) / 16384; ++p)
      EXPECT_NE(std::find(memory->told.begin(), memory->told.end(), pages[p]), memory->told.end()) << p;
  }
  // The first page is left out because the first move reads it with nothing before it to announce
  // it. Comparing the whole list also catches repeats, a wrong order and pages past the last.
  std::vector<std::uint64_t> expected(pages.begin() + 1, pages.end());
  EXPECT_EQ(memory->told, expected);
}
