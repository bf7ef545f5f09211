// A machine that lists the XMS driver's free memory: the driver hands out
// blocks from those pieces only, never from the rest of extended memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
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

// The free memory that the pieces (or else the extended memory) less the
// blocks leave, worked out from edge to edge: cut at every edge, keep what
// a piece holds and no block does, join what touches. Slow and plain, for
// small machines.
std::vector<std::pair<std::uint64_t, std::uint64_t>> FreeByEdges(const pilk::MachineDesc& m) {
  constexpr std::uint64_t Limit = 0x100000000ULL;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces, blocks;
  if (m.XmsFree) {
    for (const pilk::XmsFreePiece& p : *m.XmsFree)
      pieces.emplace_back(p.Linear, std::min(std::uint64_t{p.Linear} + std::uint64_t{p.SizeKB} * 1024, Limit));
  } else {
    pieces.emplace_back(m.ExtendedStart, std::min(m.ExtendedEnd, Limit));
  }
  for (const pilk::XmsBlockDesc& b : m.XmsBlocks)
    blocks.emplace_back(b.Linear, std::uint64_t{b.Linear} + std::uint64_t{b.SizeKB} * 1024);
  std::vector<std::uint64_t> edges;
  for (const auto& [first, end] : pieces) edges.insert(edges.end(), {first, end});
  for (const auto& [first, end] : blocks) edges.insert(edges.end(), {first, end});
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  const auto inside = [](const auto& list, std::uint64_t at) {
    return std::any_of(list.begin(), list.end(), [at](const auto& s) { return s.first <= at && at < s.second; });
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    if (!inside(pieces, edges[i]) || inside(blocks, edges[i])) continue;
    if (!free.empty() && free.back().second == edges[i]) {
      free.back().second = edges[i + 1];
    } else {
      free.emplace_back(edges[i], edges[i + 1]);
    }
  }
  return free;
}

// Random machines: pieces that overlap, touch, repeat, hold 0 KB or reach
// past 4 GiB, in any order, or no list, and blocks over them; the driver's
// free memory is what they leave, and it hands out the first piece large
// enough.
TEST(XmsFreeListTest, FreeMemoryIsWhatThePiecesLessTheBlocksLeave) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pilk::MachineDesc m = testing_machine::LowOnlyMachine(testing_machine::BlankImage(0x1000));
    m.XmsPresent = true;
    m.ExtendedStart = 0x110000;
    m.ExtendedEnd = 0x100000000ULL;
    // Addresses on a coarse grid near 0x110000 or just below 4 GiB, so that
    // pieces and blocks meet often; odd addresses now and then.
    const std::uint64_t base = round % 4 == 3 ? 0xFFFF0000ULL : 0x110000;
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    const auto address = [&] {
      return static_cast<std::uint32_t>(base + below(64) * 1024 + (below(8) == 0 ? below(1024) : 0));
    };
    m.XmsFree.emplace();
    for (std::uint32_t n = below(24); n > 0; --n) m.XmsFree->push_back({address(), below(20)});
    for (std::uint32_t n = below(6); n > 0; --n)
      m.XmsBlocks.push_back(
          {static_cast<std::uint16_t>(0x100 + 4 * n), address(), static_cast<std::uint16_t>(below(12)), 0, ""});
    if (round % 5 == 4) {
      // No list: the extended memory is free but for the blocks.
      m.XmsFree.reset();
      m.ExtendedStart = address();
      m.ExtendedEnd = m.ExtendedStart + below(64) * 1024;
    }
    ResetDataSegment();
    pilk::InstallMachine(m);

    const auto expected = FreeByEdges(m);
    const auto free = pilk::XmsDriverFreeMemory();
    ASSERT_EQ(free.size(), expected.size());
    for (std::size_t i = 0; i < free.size(); ++i) {
      EXPECT_EQ(free[i].Linear, expected[i].first) << "stretch " << i;
      EXPECT_EQ(free[i].Linear + free[i].Size, expected[i].second) << "stretch " << i;
    }
    std::uint64_t largest = 0;
    for (const auto& [first, end] : expected) largest = std::max(largest, (end - first) / 1024);
    if (largest == 0) continue;
    const Registers a = XmsCall(0x09, static_cast<std::uint16_t>(std::min<std::uint64_t>(largest, 0xFFFF)));
    ASSERT_EQ(a.AX, 1);
    const auto first = std::find_if(expected.begin(), expected.end(),
                                    [&](const auto& s) { return (s.second - s.first) / 1024 >= largest; });
    EXPECT_EQ(pilk::XmsDriverBlock(a.DX)->Linear, first->first) << "the first piece that holds the largest";
  }
}

// A machine of a million pieces, listed out of order, some of them in two
// halves that touch, with blocks between them: the driver builds the free
// memory once, not piece by piece.
TEST(XmsFreeListTest, AMillionPiecesAreSortedAndJoinedInOneGo) {
  constexpr std::uint32_t Pieces = 1'000'000;
  constexpr std::uint64_t Start = 0x110000;
  constexpr std::uint64_t Stride = 3072;  // a piece, then a gap
  pilk::MachineDesc m = testing_machine::LowOnlyMachine(testing_machine::BlankImage(0x1000));
  m.XmsPresent = true;
  m.ExtendedStart = Start;
  m.ExtendedEnd = Start + Pieces * Stride;
  m.XmsFree.emplace();
  m.XmsFree->reserve(Pieces + Pieces / 1000);
  for (std::uint32_t k = 0; k < Pieces; ++k) {
    const auto at = static_cast<std::uint32_t>(Start + std::uint64_t{k} * Stride);
    if (k % 1000 == 7) {
      // A piece of 2 KB, listed as two halves that touch.
      m.XmsFree->push_back({at + 1024, 1});
      m.XmsFree->push_back({at, 1});
    } else {
      m.XmsFree->push_back({at, 1});
    }
  }
  std::shuffle(m.XmsFree->begin(), m.XmsFree->end(), std::mt19937(7));
  // A block in every 100,000th gap.
  for (std::uint16_t b = 0; b < 10; ++b)
    m.XmsBlocks.push_back({static_cast<std::uint16_t>(0x2A40 + 4 * b),
                           static_cast<std::uint32_t>(Start + std::uint64_t{b} * 100'000 * Stride + 2048), 1, 0, ""});
  ResetDataSegment();
  pilk::InstallMachine(m);

  const auto free = pilk::XmsDriverFreeMemory();
  ASSERT_EQ(free.size(), Pieces);
  bool inOrder = true;
  for (std::uint32_t k = 0; k < Pieces && inOrder; ++k)
    inOrder = free[k].Linear == Start + std::uint64_t{k} * Stride && free[k].Size == (k % 1000 == 7 ? 2048u : 1024u);
  EXPECT_TRUE(inOrder) << "every piece in address order, the halves joined";
  Registers q = XmsCall(0x08);
  EXPECT_EQ(q.AX, 2) << "the largest piece: two halves joined";
  EXPECT_EQ(q.DX, 0xFFFF) << "all free memory, capped";
  Registers a = XmsCall(0x09, 2);
  ASSERT_EQ(a.AX, 1);
  EXPECT_EQ(pilk::XmsDriverBlock(a.DX)->Linear, Start + 7 * Stride) << "the first piece of 2 KB";
}

}  // namespace
