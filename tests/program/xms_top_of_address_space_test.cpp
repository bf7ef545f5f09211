// A block that ends at linear 0xFFFFFFFF: the save and the resume behind a
// refused hit stop at the block's last byte instead of wrapping to 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/script_keys.h"
#include "platform/platform_state.h"
#include "program/driver/hit_dialogue.h"
#include "program/driver/xms_pass.h"
#include "program/memory/xms_blocks.h"
#include "program/recovery/recovery_file.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

constexpr std::uint64_t kTopBlock = 0xFFFF0000u;  // 64 KB up to 0xFFFFFFFF

// Sparse memory: conventional memory of low bytes, and the top 64 KB of the
// 32-bit space with a text that runs to the block's very end.
class TopMemory : public pilk::PhysicalMemory {
 public:
  std::uint8_t Read(std::uint64_t a) const override {
    if (a == 0x413) return 0x80;  // 640 KB
    if (a == 0x414) return 0x02;
    if (a < 0x120000) return 0x04;
    if (a >= 0xFFFFFF00u && a <= 0xFFFFFFFFu) return a == 0xFFFFFFFEu ? 'z' : a == 0xFFFFFFFFu ? 'q' : 'a';
    if (a >= kTopBlock && a < 0x100000000u) return 0x04;
    return 0xFF;
  }
  std::uint64_t End() const override { return 0x100000000u; }
  std::string Kind() const override { return "sparse test memory"; }
  std::vector<pilk::MemorySegment> Segments() const override { return {{0, 0x100000000u, "RAM"}}; }
};

pilk::MachineDesc TopMachine() {
  pilk::MachineDesc m;
  m.Memory = std::make_shared<TopMemory>();
  m.Name = "top of the address space";
  m.XmsPresent = true;
  m.ExtendedStart = 0x110000;
  m.ExtendedEnd = 0x120000;
  m.XmsBlocks = {{0x100, static_cast<LinearAddress>(kTopBlock), 64, 0, "top"}};
  return m;
}

TEST(XmsTopOfAddressSpace, SaveEndsAtTheBlocksLastByte) {
  pilk_test::WorkFolder folder;
  memory_fixture::StartOn(TopMachine());
  memory_fixture::SetPhrase("aaaa");
  CurrentRegion = RegionXms;
  XmsIndex = 0;
  HitInBuffer = NullPtr;
  ScanXmsBlocks();
  ASSERT_FALSE(IsNull(HitInBuffer));
  XmsSeekTop(HitInBuffer);
  LinearAddress top = XmsHitLinear;
  SaveFromXms(HitInBuffer);
  std::string record = pilk_test::ReadFile("PIL.K");
  ASSERT_GT(record.size(), 74u);
  EXPECT_EQ(record.size() - 74, 0x100000000u - top);  // every byte from the top up to 0xFFFFFFFF, once
  EXPECT_EQ(record.back(), 'q');
}

TEST(XmsTopOfAddressSpace, HitEndingAtTheLastByteIsOfferedOnce) {
  pilk_test::WorkFolder folder;
  memory_fixture::StartOn(TopMachine());
  memory_fixture::SetPhrase("zq");
  KeyboardSetScript("nnnn");
  CurrentRegion = RegionXms;
  XmsIndex = 0;
  HitInBuffer = NullPtr;
  int offered = 0;
  for (int round = 0; round < 4; ++round) {
    ScanXmsBlocks();
    if (!IsNull(HitInBuffer)) ++offered;
    if (IsNull(HitInBuffer) && RegionDone) break;
    ConfirmHit();
  }
  EXPECT_EQ(offered, 1);
  EXPECT_TRUE(RegionDone);
}

}  // namespace
