#include "program/driver/ems_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ems_driver.h"
#include "program/driver/search_loop.h"
#include "program/memory/ems_handles.h"
#include "program/state/data_segment.h"
#include "support/memory_fixture.h"
#include "support/screen_rows.h"

namespace {

using memory_fixture::AddEms;
using memory_fixture::ImageWithExtended;
using memory_fixture::kExtendedStart;
using memory_fixture::SetPhrase;
using memory_fixture::StartOn;
using pilk_test::Row;
using testing_machine::LowOnlyMachine;

constexpr std::uint32_t kPage = 16384;

// Handles with their bytes; pages are laid into the image one after the
// other, each handle's in reverse order.
struct HandleBytes {
  std::uint16_t handle;
  std::vector<std::uint8_t> bytes;  // whole pages
};

HandleBytes Handle(std::uint16_t handle, std::uint32_t pages, std::uint8_t fill = 'x') {
  return {handle, std::vector<std::uint8_t>(std::size_t{pages} * kPage, fill)};
}

void Put(HandleBytes& h, std::uint32_t at, std::string_view text) {
  std::memcpy(h.bytes.data() + at, text.data(), text.size());
}

pilk::MachineDesc EmsMachine(const std::vector<HandleBytes>& handles, std::uint32_t freePages = 0,
                             std::string_view freeText = {}) {
  std::uint32_t total = freePages;
  for (const auto& h : handles) total += static_cast<std::uint32_t>(h.bytes.size() / kPage);
  auto image = ImageWithExtended(total * 16 + 16);
  std::vector<pilk::EmsHandleDesc> descs;
  std::uint64_t next = kExtendedStart;
  for (const auto& h : handles) {
    std::size_t n = h.bytes.size() / kPage;
    pilk::EmsHandleDesc d{h.handle, std::vector<std::uint64_t>(n), ""};
    for (std::size_t p = 0; p < n; ++p) {
      d.Pages[n - 1 - p] = next;
      std::memcpy(image.data() + next, h.bytes.data() + (n - 1 - p) * kPage, kPage);
      next += kPage;
    }
    descs.push_back(std::move(d));
  }
  if (!freeText.empty()) std::memcpy(image.data() + next, freeText.data(), freeText.size());
  std::vector<std::uint64_t> free;
  for (std::uint32_t p = 0; p < freePages; ++p, next += kPage) free.push_back(next);
  auto m = LowOnlyMachine(image);
  AddEms(m, descs, free);
  return m;
}

void StartRegion() {
  CurrentRegion = RegionEms;
  EmsIndex = -1;
  HitInBuffer = NullPtr;
}

// What the hit dialogue does with a refused hit.
void Refuse() {
  EmsPage = EmsHitPage;
  EmsOffset = EmsHitOffset;
  EmsAdvance(1, EmsPage, EmsOffset);
}

std::uint32_t HitByte() { return EmsHitPage * kPage + EmsHitOffset; }

// The lengths of the moves the pass asked for from one handle.
std::vector<std::uint32_t> MoveLengths(std::uint16_t handle) {
  std::vector<std::uint32_t> lengths;
  for (const auto& c : pilk::EmsDriverCalls())
    if (c.Function == 0x57 && c.Move && c.Move->SourceHandle == handle) lengths.push_back(c.Move->Length);
  return lengths;
}

TEST(EmsPass, OnePageHandleGivesAFullChunkThenLPlusThreeBytes) {
  const pilk::EmsCallRecording recording;
  for (const char* phrase : {"Q", "absent"}) {
    SCOPED_TRACE(phrase);
    StartOn(EmsMachine({Handle(3, 1), Handle(4, 1)}));
    SetPhrase(phrase);
    StartRegion();
    ScanEmsHandles();
    const std::uint32_t l = PhraseLength();
    EXPECT_EQ(MoveLengths(3), (std::vector<std::uint32_t>{16380, l + 3}));
    EXPECT_EQ(MoveLengths(4), (std::vector<std::uint32_t>{16380, l + 3})) << "the next handle follows";
    EXPECT_TRUE(RegionDone);
    EXPECT_TRUE(IsNull(HitInBuffer));
  }
}

TEST(EmsPass, HandleWithoutPagesIsPassedOver) {
  const pilk::EmsCallRecording recording;
  auto second = Handle(4, 1);
  Put(second, 100, "needle and more");
  StartOn(EmsMachine({Handle(3, 0), second}));
  SetPhrase("needle");
  StartRegion();
  ScanEmsHandles();
  EXPECT_EQ(MoveLengths(0), (std::vector<std::uint32_t>{0})) << "the system's handle without pages";
  EXPECT_EQ(MoveLengths(3), (std::vector<std::uint32_t>{0}));
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 4);
}

TEST(EmsPass, PhraseStraddlingTwoChunksIsFoundInTheSecond) {
  auto h = Handle(3, 2);
  Put(h, 16376, "STRADDLE");
  StartOn(EmsMachine({h}));
  SetPhrase("STRADDLE");
  StartRegion();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 3);
  EXPECT_EQ(EmsChunkPage, 0);
  EXPECT_EQ(EmsChunkOffset, 16373);
  EXPECT_EQ(HitByte(), 16376u);
  EXPECT_EQ(BufferIndex(HitInBuffer), 3);
  EXPECT_FALSE(RegionDone);
}

TEST(EmsPass, HitRefusedInTheLastChunkReadsOnThenTheNextHandle) {
  const pilk::EmsCallRecording recording;
  auto first = Handle(3, 1);
  Put(first, 16380, "ne");  // in the last chunk, from (0, 16379) on
  auto second = Handle(5, 1);
  Put(second, 7, "ne and more");
  StartOn(EmsMachine({first, second}));
  SetPhrase("ne");
  StartRegion();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 3);
  EXPECT_EQ(HitByte(), 16380u);
  EXPECT_EQ(EmsChunkOffset, 16379);
  Refuse();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 5);
  EXPECT_EQ(HitByte(), 7u);
  // The rest of handle 3 was read from the byte after the hit's first byte.
  auto lengths = MoveLengths(3);
  ASSERT_GE(lengths.size(), 3u);
  EXPECT_EQ(lengths[2], 3u);
}

TEST(EmsPass, RefusingAHitAtOffset16383ResumesOnTheNextPage) {
  auto h = Handle(3, 2);
  h.bytes[16383] = 'Q';
  h.bytes[kPage + 5] = 'Q';
  StartOn(EmsMachine({h}));
  SetPhrase("Q");
  StartRegion();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(EmsHitPage, 0);
  EXPECT_EQ(EmsHitOffset, 16383);
  Refuse();
  EXPECT_EQ(EmsPage, 1);
  EXPECT_EQ(EmsOffset, 0);
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(EmsChunkPage, 1);
  EXPECT_EQ(EmsChunkOffset, 0);
  EXPECT_EQ(EmsHitPage, 1);
  EXPECT_EQ(EmsHitOffset, 5);
}

TEST(EmsPass, PhraseNeverMatchesTheFillAfterAShortChunk) {
  const pilk::EmsCallRecording recording;
  StartOn(EmsMachine({Handle(3, 1, 'A')}));
  SetPhrase("A\x01");
  StartRegion();
  ScanEmsHandles();
  EXPECT_TRUE(IsNull(HitInBuffer));
  EXPECT_TRUE(RegionDone);
  for (const auto& c : pilk::EmsDriverCalls()) {
    if (c.Function == 0x57) {
      EXPECT_EQ(c.Out.AH(), 0) << "every move stays inside its handle";
    }
  }
}

TEST(EmsPass, GaugeBoxTitleOfTheHandle) {
  StartOn(EmsMachine({Handle(0x3C, 2)}));
  SetPhrase("absent");
  StartRegion();
  ScanEmsHandles();
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 0x3C) << "the last handle in the list";
  const std::string title =
      " 00 \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD EMS Page Number, Handle 3C "
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD 002 h";
  ASSERT_EQ(title.size(), 60u);
  EXPECT_NE(Row(11).find(title), std::string::npos) << Row(11);
}

TEST(EmsPass, EveryListedHandleIsSearchedTheReservedAndTheSystemsAmongThem) {
  const pilk::EmsCallRecording recording;
  auto other = Handle(3, 1);
  Put(other, 500, "needle in an editor's page");
  // The free pages hold an ended program's text; the reservation takes them.
  StartOn(EmsMachine({other}, 2, "needle left behind by an ended program"));
  ASSERT_TRUE(EmsReserved);
  ASSERT_EQ(EmsHandleCount, 3);
  SetPhrase("needle");
  StartRegion();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, EmsReservedHandle);
  EXPECT_EQ(HitByte(), 0u);
  Refuse();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 3);
  EXPECT_EQ(HitByte(), 500u);
  Refuse();
  ScanEmsHandles();
  EXPECT_TRUE(IsNull(HitInBuffer));
  EXPECT_TRUE(RegionDone);
  EXPECT_EQ(EmsIndex, 2) << "the region ends with the table's last entry";
  EXPECT_EQ(MoveLengths(0), (std::vector<std::uint32_t>{0})) << "the system's own handle is searched";
}

TEST(EmsPass, WithoutFreePagesTheOtherHandlesAreStillSearched) {
  auto other = Handle(3, 1);
  Put(other, 500, "needle in an editor's page");
  StartOn(EmsMachine({other}));
  ASSERT_FALSE(EmsReserved);
  SetPhrase("needle");
  StartRegion();
  ScanEmsHandles();
  ASSERT_FALSE(IsNull(HitInBuffer));
  EXPECT_EQ(+EmsHandleTable[EmsIndex].Handle, 3);
}

TEST(EmsPass, NoHandlesEndsTheRegionAtOnce) {
  StartOn(EmsMachine({}));
  EmsHandleCount = 0;
  SetPhrase("absent");
  StartRegion();
  SearchOver = 1;
  ScanEmsHandles();
  EXPECT_TRUE(RegionDone);
  EXPECT_TRUE(IsNull(HitInBuffer));
  EXPECT_EQ(EmsIndex, -1);
  EXPECT_FALSE(SearchOver);
}

}  // namespace
