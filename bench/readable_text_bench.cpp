// Speed of a record's text made readable, in pieces of the reader's buffer,
// in both forms: 64 MB of zero fill, of 0xCC fill, of lines of text with
// code page 437 letters, and of random bytes. Fill should go at the speed
// of memory in both forms; the UTF-8 form pays for its glyphs and its
// stretches of text on text and junk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/readable_text.h"
#include "host/recovery_records.h"

namespace {

constexpr std::size_t kBytes = std::size_t{64} << 20;

enum Content { kZeros, kCc, kText, kRandom };

const std::vector<std::uint8_t>& Bytes(Content content) {
  static std::vector<std::uint8_t> made[4];
  std::vector<std::uint8_t>& bytes = made[content];
  if (!bytes.empty()) return bytes;
  bytes.resize(kBytes);
  if (content == kCc) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xCC});
  if (content == kText) {
    const std::string line =
        "Gr\x81\xE1"
        "e aus K\x94ln: the heron came back to the mill pond this morning.\r\n";
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(line[i % line.size()]);
  }
  if (content == kRandom) {
    std::uint32_t x = 12345;
    for (std::uint8_t& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
  }
  return bytes;
}

void BM_ReadableText(benchmark::State& state) {
  const auto content = static_cast<Content>(state.range(0));
  const auto encoding = static_cast<pilk::TextEncoding>(state.range(1));
  const std::vector<std::uint8_t>& bytes = Bytes(content);
  std::string out;
  for (auto _ : state) {
    pilk::ReadableTextStream stream(encoding);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += pilk::RecoveryReadBuffer) {
      stream.Add(std::span<const std::uint8_t>(bytes).subspan(at, pilk::RecoveryReadBuffer), out);
      written += out.size();
      out.clear();
    }
    stream.Finish(out);
    benchmark::DoNotOptimize(written + out.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadableText)
    ->ArgNames({"content", "cp437"})
    ->ArgsProduct({{kZeros, kCc, kText, kRandom}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
