// Console output, the path every saved byte's echo and every box body takes.
#include <benchmark/benchmark.h>

#include "platform/console.h"
#include "platform/platform_state.h"
#include "platform/video.h"

namespace {

void BM_ConsoleTeletypeWithScrolling(benchmark::State& state) {
  PlatformReset();
  ConsoleOpen();
  ConsoleGotoXY(1, 24);
  std::uint8_t c = 0x20;
  for (auto _ : state) {
    ConsoleWriteChar(c);
    c = c == 0x7E ? 0x20 : static_cast<std::uint8_t>(c + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleTeletypeWithScrolling);

void BM_VideoWriteCharAttrRow(benchmark::State& state) {
  PlatformReset();
  for (auto _ : state) {
    VideoSetCursorPosition(0, 11, 0);
    VideoWriteCharAttr(0xB1, 0x12, 80);
  }
  state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_VideoWriteCharAttrRow);

}  // namespace
