// Speed of reading an ELF core against a raw image of the same memory: byte
// reads over the first 1.1 MB (the real-mode view is built from them) and
// the 16,380-byte block reads of the XMS and EMS moves.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// 16 MB of RAM as a QEMU core lays it out: the VGA window left out.
struct Files {
  std::string Raw, Core;
  Files() {
    const auto dir = std::filesystem::temp_directory_path() / ("pilk-elf-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Raw = (dir / "guest.raw").string();
    Core = (dir / "guest.core").string();
    Bytes ram(0x1000000);
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    std::ofstream(Raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(ram.data()), static_cast<std::streamsize>(ram.size()));
    const std::size_t headers = 64 + 2 * 56;
    Bytes core(headers);
    std::memcpy(core.data(),
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    Put(core, 16, 4, 2);
    Put(core, 32, 64, 8);
    Put(core, 52, 64, 2);
    Put(core, 54, 56, 2);
    Put(core, 56, 2, 2);
    const std::uint64_t low = 0xA0000, high = 0xC0000;
    const std::uint64_t segs[2][3] = {{0, low, headers}, {high, ram.size() - high, headers + low}};
    for (int s = 0; s < 2; ++s) {
      const std::size_t ph = 64 + static_cast<std::size_t>(s) * 56;
      Put(core, ph, 1, 4);
      Put(core, ph + 8, segs[s][2], 8);
      Put(core, ph + 24, segs[s][0], 8);
      Put(core, ph + 32, segs[s][1], 8);
      Put(core, ph + 40, segs[s][1], 8);
    }
    core.insert(core.end(), ram.begin(), ram.begin() + static_cast<std::ptrdiff_t>(low));
    core.insert(core.end(), ram.begin() + static_cast<std::ptrdiff_t>(high), ram.end());
    std::ofstream(Core, std::ios::binary)
        .write(reinterpret_cast<const char*>(core.data()), static_cast<std::streamsize>(core.size()));
  }
  ~Files() { std::filesystem::remove_all(std::filesystem::path(Raw).parent_path()); }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

std::shared_ptr<const pilk::PhysicalMemory> Open(bool core) {
  return core ? pilk::OpenElfCore(TheFiles().Core) : pilk::OpenRawImage(TheFiles().Raw);
}

void BM_ByteReadsOfTheFirstMegabyte(benchmark::State& state) {
  const auto mem = Open(state.range(0) != 0);
  for (auto _ : state) {
    unsigned sum = 0;
    for (std::uint64_t a = 0; a < 0x110000; ++a) sum += mem->Read(a);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x110000);
  state.SetLabel(mem->Kind());
}
BENCHMARK(BM_ByteReadsOfTheFirstMegabyte)->Arg(0)->Arg(1);

void BM_ChunkReadsOfExtendedMemory(benchmark::State& state) {
  const auto mem = Open(state.range(0) != 0);
  Bytes chunk(16380);
  for (auto _ : state) {
    for (std::uint64_t a = 0x110000; a + chunk.size() <= 0x1000000; a += chunk.size()) {
      mem->ReadBlock(a, chunk.data(), chunk.size());
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (0x1000000 - 0x110000));
  state.SetLabel(mem->Kind());
}
BENCHMARK(BM_ChunkReadsOfExtendedMemory)->Arg(0)->Arg(1);

}  // namespace
