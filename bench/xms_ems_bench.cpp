// Speed of the XMS and EMS regions: a pass over a large free XMS block, the
// handle census without an anchor (every handle number probed), a pass
// over a large EMS handle, in memory and over scattered pages of an image
// file with and without the thread that reads them ahead, and the start of
// an XMS driver whose free memory comes in many pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/xms_driver.h"
#include "program/driver/ems_pass.h"
#include "program/driver/startup.h"
#include "program/driver/xms_pass.h"
#include "program/memory/ems_handles.h"
#include "program/memory/memory_managers.h"
#include "program/memory/xms_blocks.h"
#include "program/state/data_segment.h"
#include "support/temp_folder.h"
#include "support/test_machine.h"

namespace {

using FlatMemory = testing_machine::VectorMemory;

constexpr std::uint32_t kExtended = 0x110000;
constexpr std::uint32_t kExtendedKB = 8 * 1024;

// 8 MB of extended memory of text without the phrase, all of it free; EMS
// pages of the same bytes as one handle.
pilk::MachineDesc BenchMachine(bool withEms) {
  std::vector<std::uint8_t> image(kExtended + std::size_t{kExtendedKB} * 1024, 0);
  image[0x413] = 0x80;  // 640 KB
  image[0x414] = 0x02;
  for (std::size_t i = kExtended; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>('a' + i % 26);
  pilk::MachineDesc m;
  m.Memory = std::make_shared<FlatMemory>(std::move(image));
  m.Name = "bench";
  m.XmsPresent = !withEms;
  m.ExtendedStart = kExtended;
  m.ExtendedEnd = kExtended + std::uint64_t{kExtendedKB} * 1024;
  if (withEms) {
    m.EmsPresent = true;
    pilk::EmsHandleDesc h{3, {}, "bench"};
    for (std::uint32_t p = 0; p < kExtendedKB / 16; ++p) h.Pages.push_back(kExtended + std::uint64_t{p} * 16384);
    m.EmsHandles = {{0, {}, "system"}, h};
  }
  return m;
}

void Start(const pilk::MachineDesc& m) {
  PlatformReset();
  pilk::InstallMachine(m);
  ResetDataSegment();
  ScanBufferPtr = DataAddress(ScanBuffer);
  std::strcpy(reinterpret_cast<char*>(PhraseZ), "no such phrase");
  PhraseZPtr = DataAddress(PhraseZ);
  SearchPhrase.Length = 14;
  std::memcpy(SearchPhrase.Chars, PhraseZ, 14);
  StartMemoryManagers();
}

void BM_XmsPassOverFreeBlock(benchmark::State& state) {
  Start(BenchMachine(false));
  for (auto _ : state) {
    XmsIndex = 0;
    HitInBuffer = NullPtr;
    ScanXmsBlocks();
    benchmark::DoNotOptimize(RegionDone);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kExtendedKB * 1024);
}
BENCHMARK(BM_XmsPassOverFreeBlock)->Unit(benchmark::kMillisecond);

void BM_XmsCensusOfEveryHandleNumber(benchmark::State& state) {
  Start(BenchMachine(false));
  XmsReserved = 0;  // no anchor: every handle number is probed
  for (auto _ : state) {
    XmsCensus();
    benchmark::DoNotOptimize(XmsBlockCount);
  }
}
BENCHMARK(BM_XmsCensusOfEveryHandleNumber)->Unit(benchmark::kMillisecond);

// One whole pass over the EMS handles, as the search makes it.
void PassOverEmsHandles() {
  EmsIndex = -1;
  HitInBuffer = NullPtr;
  do ScanEmsHandles();
  while (!RegionDone);
}

void BM_EmsPassOverLargeHandle(benchmark::State& state) {
  Start(BenchMachine(true));
  for (auto _ : state) {
    PassOverEmsHandles();
    benchmark::DoNotOptimize(RegionDone);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kExtendedKB * 1024);
}
BENCHMARK(BM_EmsPassOverLargeHandle)->Unit(benchmark::kMillisecond);

// A memory that forwards every read and drops the hints of the reads to
// come: a file's pages are then read with a pread each, while the scan waits.
class WithoutHints final : public pilk::PhysicalMemory {
 public:
  explicit WithoutHints(std::shared_ptr<const pilk::PhysicalMemory> memory) : memory_(std::move(memory)) {}
  std::uint8_t Read(std::uint64_t address) const override { return memory_->Read(address); }
  void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const override {
    memory_->ReadBlock(address, out, count);
  }
  std::uint64_t End() const override { return memory_->End(); }
  std::string Kind() const override { return memory_->Kind(); }
  std::vector<pilk::MemorySegment> Segments() const override { return memory_->Segments(); }
  std::string Path() const override { return memory_->Path(); }
  std::uint64_t ContiguousEnd(std::uint64_t from) const override { return memory_->ContiguousEnd(from); }

 private:
  std::shared_ptr<const pilk::PhysicalMemory> memory_;
};

// A raw image file of 64 MB beyond the first megabyte, as the page cache
// holds it once written, and an EMS handle of 2,048 of its pages in a
// scattered order. With read_ahead 0 the hints are dropped; the difference
// over the pages is what the thread gains a page.
void BM_EmsPassOverScatteredPagesOfAFile(benchmark::State& state) {
  constexpr std::uint64_t Pages = 2048;
  constexpr std::uint64_t ImagePages = 4096;
  const pilk_test::TempFolder dir("bench");
  std::vector<std::uint8_t> image(kExtended + ImagePages * 16384);
  image[0x413] = 0x80;  // 640 KB
  image[0x414] = 0x02;
  for (std::size_t i = kExtended; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>('a' + i % 26);
  const std::shared_ptr<const pilk::PhysicalMemory> file = pilk::OpenRawImage(dir.Write("scattered.bin", image));
  pilk::MachineDesc m;
  m.Memory = state.range(0) != 0 ? file : std::make_shared<WithoutHints>(file);
  m.Name = "bench";
  m.EmsPresent = true;
  std::vector<std::uint64_t> all;
  for (std::uint64_t p = 0; p < ImagePages; ++p) all.push_back(kExtended + p * 16384);
  std::shuffle(all.begin(), all.end(), std::mt19937(3));
  m.EmsHandles = {{0, {}, "system"}, {3, std::vector<std::uint64_t>(all.begin(), all.begin() + Pages), "bench"}};
  Start(m);
  for (auto _ : state) {
    PassOverEmsHandles();
    benchmark::DoNotOptimize(RegionDone);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Pages));
  PlatformReset();
  pilk::InstallMachine(BenchMachine(false));  // lets go of the file before its folder goes
}
BENCHMARK(BM_EmsPassOverScatteredPagesOfAFile)->ArgName("read_ahead")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A machine whose XMS driver lists its free memory in n pieces of 1 KB with
// a KB between them, out of order, as a snapshot of format 2 gives them.
pilk::MachineDesc ManyPiecesMachine(std::size_t n) {
  pilk::MachineDesc m;
  m.XmsPresent = true;
  m.ExtendedStart = kExtended;
  m.ExtendedEnd = kExtended + n * 2048;
  m.XmsFree.emplace();
  for (std::size_t k = 0; k < n; ++k) m.XmsFree->push_back({static_cast<std::uint32_t>(kExtended + k * 2048), 1});
  std::shuffle(m.XmsFree->begin(), m.XmsFree->end(), std::mt19937(1));
  return m;
}

void BM_XmsDriverStartWithManyFreePieces(benchmark::State& state) {
  const pilk::MachineDesc m = ManyPiecesMachine(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    pilk::XmsDriverInstall(m);
    benchmark::DoNotOptimize(pilk::XmsDriverInstalled());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_XmsDriverStartWithManyFreePieces)->Arg(16'000)->Arg(330'000)->Unit(benchmark::kMillisecond);

}  // namespace
