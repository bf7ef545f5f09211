// Speed of real-mode memory reads: 640 KB of conventional memory read four
// bytes at a time with ReadRealByte, as the search copies its chunks, on a
// raw-image machine and on the demo machine (whose data window is live).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/real_mode.h"
#include "program/state/data_segment.h"
#include "support/program_data.h"
#include "support/test_machine.h"

namespace {

using Flat = testing_machine::VectorMemory;

// Reads 0x0010:0000 up to 0xA000:0000, four bytes per step, moving the
// segment by 0x1000 per 64 KB; sums the bytes so nothing is optimised away.
std::uint32_t ReadConventional() {
  std::uint32_t sum = 0;
  for (std::uint32_t segment = 0x0010; segment < 0xA000; segment += 0x1000) {
    for (std::uint32_t offset = 0; offset < 0x10000; offset += 4) {
      const auto seg = static_cast<std::uint16_t>(segment);
      sum += ReadRealByte(MakeFar(seg, static_cast<std::uint16_t>(offset)));
      sum += ReadRealByte(MakeFar(seg, static_cast<std::uint16_t>(offset + 1)));
      sum += ReadRealByte(MakeFar(seg, static_cast<std::uint16_t>(offset + 2)));
      sum += ReadRealByte(MakeFar(seg, static_cast<std::uint16_t>(offset + 3)));
    }
  }
  return sum;
}

void BM_ReadRealByteRawImage640K(benchmark::State& state) {
  std::vector<std::uint8_t> image(0x100000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
  image[0x413] = 0x80;
  image[0x414] = 0x02;
  ResetDataSegment();
  pilk::InstallMachine(pilk::MachineFromMemory(std::make_shared<Flat>(std::move(image))));
  for (auto _ : state) benchmark::DoNotOptimize(ReadConventional());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xA0000);
}
BENCHMARK(BM_ReadRealByteRawImage640K);

void BM_ReadRealByteDemoMachine640K(benchmark::State& state) {
  ResetDataSegment();
  pilk::InstallMachine(pilk::DemoMachine(kProgramDataBytes));
  for (auto _ : state) benchmark::DoNotOptimize(ReadConventional());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0xA0000);
}
BENCHMARK(BM_ReadRealByteDemoMachine640K);

void BM_BuildDemoMachine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pilk::DemoMachine(kProgramDataBytes).Memory->End());
}
BENCHMARK(BM_BuildDemoMachine);

}  // namespace
