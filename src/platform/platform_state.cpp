// The platform's state as the host and tests see it.
#include "platform/platform_state.h"

#include "platform/console_state.h"
#include "platform/front_end.h"
#include "platform/process.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"
#include "platform/text_screen.h"

using namespace pilk;

namespace {

bool OnScreen(int column, int row) { return column >= 1 && column <= ScreenColumns && row >= 1 && row <= ScreenRows; }

}  // namespace

void PlatformReset() {
  Screen().Reset();
  ConsoleReset();
  ResetStopRequests();
  ProcessReset();
  SetFrontEnd(nullptr);  // and the keyboard: empty, without keys
}

std::uint8_t ScreenChar(int column, int row) {
  return OnScreen(column, row) ? Screen().At(column - 1, row - 1).Char : 0;
}

std::uint8_t ScreenAttr(int column, int row) {
  return OnScreen(column, row) ? Screen().At(column - 1, row - 1).Attr : 0;
}

std::uint64_t VirtualMilliseconds() { return ConsoleClock(); }

int BellCount() { return ConsoleBells(); }

int RunProgram(void (*program)()) {
  try {
    program();
    Halt(0);
  } catch (const ProgramEnded& end) {
    return end.ExitCode;
  }
}
