// Speed of the XMS and EMS regions: a pass over a large free XMS block, the
// handle census without an anchor (every handle number probed), and a pass
// over a large EMS handle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/machine.h"
#include "platform/platform_state.h"
#include "program/driver/ems_pass.h"
#include "program/driver/startup.h"
#include "program/driver/xms_pass.h"
#include "program/memory/ems_handles.h"
#include "program/memory/memory_managers.h"
#include "program/memory/xms_blocks.h"
#include "program/state/data_segment.h"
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

}  // namespace
