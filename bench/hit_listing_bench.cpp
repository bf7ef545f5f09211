// Speed of the listing of hits against the interactive search with every
// hit refused, on two raw images. One of 1 GiB: binary bytes with letters
// in them, each letter holding the phrase once. One of 3 MiB of zero bytes
// (which score as text) with the phrase every 70 bytes: some 45,000 hits
// whose saves would each run to the end of their region, sharing their top
// and their end. The listing adds the walk back and the measure of each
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

constexpr const char* kPhrase = "harbour light";

struct BenchImage {
  pilk::MachineDesc Machine;
  std::size_t Bytes = 0;
};

pilk::MachineDesc FromBytes(std::vector<std::uint8_t> image) {
  image[0x413] = 0x80;  // 640 KB
  image[0x414] = 0x02;
  return pilk::MachineFromMemory(std::make_shared<testing_machine::VectorMemory>(std::move(image)));
}

const BenchImage& Letters() {
  static const BenchImage bench = [] {
    constexpr std::size_t kBytes = std::size_t{1} << 30;
    constexpr std::size_t kLetterEvery = std::size_t{32} << 20;  // one letter every 32 MB
    std::vector<std::uint8_t> image(kBytes);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < image.size(); ++i) {
      x = x * 1103515245u + 12345u;
      image[i] = static_cast<std::uint8_t>(x >> 24);
    }
    const std::string letter =
        "Dear Ann,\r\nwe sailed at dawn and saw the harbour light fade behind us as the wind rose.\r\n"
        "The crossing took two days; the boat is small but dry, and the cook is a kind man.\r\n";
    for (std::size_t at = 0x20000; at + letter.size() < image.size(); at += kLetterEvery) {
      std::memcpy(image.data() + at, letter.data(), letter.size());
    }
    return BenchImage{FromBytes(std::move(image)), kBytes};
  }();
  return bench;
}

const BenchImage& ZeroBytes() {
  static const BenchImage bench = [] {
    constexpr std::size_t kBytes = std::size_t{3} << 20;
    std::vector<std::uint8_t> image(kBytes);
    const std::string hit = std::string(kPhrase) + "!";  // a byte that keeps the phrase off a zero byte
    for (std::size_t at = 0x1000; at + hit.size() < image.size(); at += 70) {
      std::memcpy(image.data() + at, hit.data(), hit.size());
    }
    return BenchImage{FromBytes(std::move(image)), kBytes};
  }();
  return bench;
}

std::size_t HitsIn(const BenchImage& bench) {
  PlatformReset();
  pilk::InstallMachine(bench.Machine);
  KeyboardSetScript("");
  SetCommandTail(kPhrase);
  std::size_t n = 0;
  pilk::ListHits([&](const pilk::ListedHit&) { ++n; });
  return n;
}

void InteractiveSearchEveryHitRefused(benchmark::State& state, const BenchImage& bench, std::size_t hits) {
  const std::string refusals(hits, 'n');
  for (auto _ : state) {
    PlatformReset();
    pilk::InstallMachine(bench.Machine);
    KeyboardSetScript(refusals);
    SetCommandTail(kPhrase);
    benchmark::DoNotOptimize(RunProgram(PilkProgram));
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.Bytes));
}

void ListingOfEveryHit(benchmark::State& state, const BenchImage& bench) {
  std::size_t listed = 0;
  for (auto _ : state) {
    PlatformReset();
    pilk::InstallMachine(bench.Machine);
    KeyboardSetScript("");
    SetCommandTail(kPhrase);
    listed = 0;
    benchmark::DoNotOptimize(pilk::ListHits([&](const pilk::ListedHit& hit) {
      ++listed;
      benchmark::DoNotOptimize(hit.RecordLength);
    }));
  }
  state.counters["hits"] = static_cast<double>(listed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.Bytes));
}

void BM_InteractiveSearchEveryHitRefused(benchmark::State& state) {
  static const std::size_t hits = HitsIn(Letters());
  InteractiveSearchEveryHitRefused(state, Letters(), hits);
}
BENCHMARK(BM_InteractiveSearchEveryHitRefused)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListingOfEveryHit(benchmark::State& state) { ListingOfEveryHit(state, Letters()); }
BENCHMARK(BM_ListingOfEveryHit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZeroBytesEveryHitRefused(benchmark::State& state) {
  static const std::size_t hits = HitsIn(ZeroBytes());
  InteractiveSearchEveryHitRefused(state, ZeroBytes(), hits);
}
BENCHMARK(BM_ZeroBytesEveryHitRefused)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListingOfEveryHitInZeroBytes(benchmark::State& state) { ListingOfEveryHit(state, ZeroBytes()); }
BENCHMARK(BM_ListingOfEveryHitInZeroBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
