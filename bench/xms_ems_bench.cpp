// Speed of the XMS and EMS regions: a pass over a large free XMS block, the
// handle census without an anchor (every handle number probed), a pass
// over a large EMS handle, and the start of an XMS driver whose free memory
// comes in many pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "driver/ems_pass.h"
#include "driver/startup.h"
#include "driver/xms_pass.h"
#include "memory/ems_handles.h"
#include "memory/memory_managers.h"
#include "memory/xms_blocks.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/xms_driver.h"
#include "program/data_segment.h"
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

void BM_EmsPassOverLargeHandle(benchmark::State& state) {
  Start(BenchMachine(true));
  for (auto _ : state) {
    EmsIndex = -1;
    HitInBuffer = NullPtr;
    do ScanEmsHandles();
    while (!RegionDone);
    benchmark::DoNotOptimize(RegionDone);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kExtendedKB * 1024);
}
BENCHMARK(BM_EmsPassOverLargeHandle)->Unit(benchmark::kMillisecond);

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
