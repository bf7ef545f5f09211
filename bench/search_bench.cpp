// Speed of the search: a whole pass over 640 KB of conventional memory, and
// the phrase search of one chunk.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "program/driver/phrase_search.h"
#include "program/driver/search_loop.h"
#include "program/state/data_segment.h"
#include "support/test_machine.h"

namespace {

using FlatMemory = testing_machine::VectorMemory;

pilk::MachineDesc TextMachine() {
  std::vector<std::uint8_t> image(0x100000);
  const char* prose = "Memory holds what was written long after the editor let it go. ";
  std::size_t n = std::strlen(prose);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(prose[i % n]);
  image[0x413] = 0x80;  // 640 KB
  image[0x414] = 0x02;
  pilk::MachineDesc m;
  m.Memory = std::make_shared<FlatMemory>(std::move(image));
  return m;
}

void BM_LowMemoryPass(benchmark::State& state) {
  auto machine = TextMachine();
  for (auto _ : state) {
    PlatformReset();
    pilk::InstallMachine(machine);
    ResetDataSegment();
    ConsoleOpen();
    std::strcpy(reinterpret_cast<char*>(PhraseZ), "a phrase that never occurs");
    PhraseZPtr = DataAddress(PhraseZ);
    ScanBufferPtr = DataAddress(ScanBuffer);
    LowCursor = MakeFar(0x0010, 0);
    LowTop = MakeFar(0xA000, 0);
    ScanLowMemory();
    benchmark::DoNotOptimize(RegionDone);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xA0000);
}
BENCHMARK(BM_LowMemoryPass)->Unit(benchmark::kMillisecond);

void BM_FindPhraseInOneChunk(benchmark::State& state) {
  ResetDataSegment();
  ScanBufferPtr = DataAddress(ScanBuffer);
  for (int i = 0; i < ScanChunkSize; ++i) ScanBuffer[i] = static_cast<std::uint8_t>('a' + i % 23);
  std::strcpy(reinterpret_cast<char*>(PhraseZ), "lighthouse keeper");
  PhraseZPtr = DataAddress(PhraseZ);
  for (auto _ : state) {
    FindPhrase();
    benchmark::DoNotOptimize(HitInBuffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ScanChunkSize);
}
BENCHMARK(BM_FindPhraseInOneChunk);

}  // namespace
