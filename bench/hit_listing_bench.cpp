// Speed of the listing of hits against the interactive search with every
// hit refused, over a 1 GiB raw image: binary bytes with letters in them,
// each letter holding the phrase once. The listing adds the measure of each
// hit's save and leaves out the question; it should take no longer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/hit_listing.h"
#include "host/script_keys.h"
#include "machines/machines.h"
#include "platform/command_line.h"
#include "platform/platform_state.h"
#include "program/driver/startup.h"
#include "support/test_machine.h"

namespace {

constexpr std::size_t kImageBytes = std::size_t{1} << 30;
constexpr std::size_t kLetterEvery = std::size_t{32} << 20;  // one letter every 32 MB
constexpr const char* kPhrase = "harbour light";

const pilk::MachineDesc& Image() {
  static const pilk::MachineDesc machine = [] {
    std::vector<std::uint8_t> image(kImageBytes);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < image.size(); ++i) {
      x = x * 1103515245u + 12345u;
      image[i] = static_cast<std::uint8_t>(x >> 24);
    }
    image[0x413] = 0x80;  // 640 KB
    image[0x414] = 0x02;
    const std::string letter =
        "Dear Ann,\r\nwe sailed at dawn and saw the harbour light fade behind us as the wind rose.\r\n"
        "The crossing took two days; the boat is small but dry, and the cook is a kind man.\r\n";
    for (std::size_t at = 0x20000; at + letter.size() < image.size(); at += kLetterEvery) {
      std::memcpy(image.data() + at, letter.data(), letter.size());
    }
    return pilk::MachineFromMemory(std::make_shared<testing_machine::VectorMemory>(std::move(image)));
  }();
  return machine;
}

std::size_t HitsInImage() {
  static const std::size_t hits = [] {
    PlatformReset();
    pilk::InstallMachine(Image());
    KeyboardSetScript("");
    SetCommandTail(kPhrase);
    std::size_t n = 0;
    pilk::ListHits([&](const pilk::ListedHit&) { ++n; });
    return n;
  }();
  return hits;
}

void BM_InteractiveSearchEveryHitRefused(benchmark::State& state) {
  const std::string refusals(HitsInImage(), 'n');
  for (auto _ : state) {
    PlatformReset();
    pilk::InstallMachine(Image());
    KeyboardSetScript(refusals);
    SetCommandTail(kPhrase);
    benchmark::DoNotOptimize(RunProgram(PilkProgram));
  }
  state.counters["hits"] = static_cast<double>(HitsInImage());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_InteractiveSearchEveryHitRefused)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListingOfEveryHit(benchmark::State& state) {
  const pilk::MachineDesc& machine = Image();  // built before the clock runs
  std::size_t listed = 0;
  for (auto _ : state) {
    PlatformReset();
    pilk::InstallMachine(machine);
    KeyboardSetScript("");
    SetCommandTail(kPhrase);
    listed = 0;
    benchmark::DoNotOptimize(pilk::ListHits([&](const pilk::ListedHit& hit) {
      ++listed;
      benchmark::DoNotOptimize(hit.RecordLength);
    }));
  }
  state.counters["hits"] = static_cast<double>(listed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_ListingOfEveryHit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
