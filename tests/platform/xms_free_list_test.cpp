// A machine that lists the XMS driver's free memory: the driver hands out
// blocks from those pieces only, never from the rest of extended memory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/xms_driver.h"
#include "program/state/data_segment.h"
#include "support/test_machine.h"
#include "support/xms_call.h"

namespace {

// 1 MB of extended memory; a block at 0x150000; free: 64 KB at 0x120000,
// 128 KB at 0x180000 and 16 KB just after it (the two touch).
pilk::MachineDesc ListedFree() {
  pilk::MachineDesc m = testing_machine::LowOnlyMachine(testing_machine::BlankImage(0x210000));
  m.XmsPresent = true;
  m.ExtendedStart = 0x110000;
  m.ExtendedEnd = 0x210000;
  m.XmsBlocks = {{0x2A40, 0x150000, 32, 0, "cache"}};
  m.XmsFree = std::vector<pilk::XmsFreePiece>{{0x180000, 128}, {0x120000, 64}, {0x1A0000, 16}};
  return m;
}

using testing_machine::XmsCall;

TEST(XmsFreeListTest, FreeMemoryIsThePiecesListedAndNothingElse) {
  ResetDataSegment();
  pilk::InstallMachine(ListedFree());
  const auto free = pilk::XmsDriverFreeMemory();
  ASSERT_EQ(free.size(), 2u);
  EXPECT_EQ(free[0].Linear, 0x120000u);
  EXPECT_EQ(free[0].Size, 64u * 1024);
  EXPECT_EQ(free[1].Linear, 0x180000u) << "pieces that touch are one stretch";
  EXPECT_EQ(free[1].Size, 144u * 1024);

  Registers q = XmsCall(0x08);
  EXPECT_EQ(q.AX, 144) << "the largest free piece";
  EXPECT_EQ(q.DX, 208) << "all free memory";

  // The largest piece, then the other, then nothing: the 0x110000-0x11FFFF
  // and 0x130000-0x14FFFF stretches of extended memory are never handed out.
  Registers a = XmsCall(0x09, 144);
  ASSERT_EQ(a.AX, 1);
  EXPECT_EQ(pilk::XmsDriverBlock(a.DX)->Linear, 0x180000u);
  Registers b = XmsCall(0x09, 64);
  ASSERT_EQ(b.AX, 1);
  EXPECT_EQ(pilk::XmsDriverBlock(b.DX)->Linear, 0x120000u);
  Registers c = XmsCall(0x09, 1);
  EXPECT_EQ(c.AX, 0);
  EXPECT_EQ(c.BL(), static_cast<std::uint8_t>(pilk::XmsResult::NoMemory));
}

TEST(XmsFreeListTest, WithoutAListAllExtendedMemoryOutsideBlocksIsFree) {
  ResetDataSegment();
  pilk::MachineDesc m = ListedFree();
  m.XmsFree.reset();
  pilk::InstallMachine(m);
  const auto free = pilk::XmsDriverFreeMemory();
  ASSERT_EQ(free.size(), 2u);
  EXPECT_EQ(free[0].Linear, 0x110000u);
  EXPECT_EQ(free[0].Size, 0x40000u);
  EXPECT_EQ(free[1].Linear, 0x158000u);
  EXPECT_EQ(free[1].Size, 0x210000u - 0x158000u);
}

}  // namespace
