// The headless front end and the platform's state as tests see it.
#include "platform/headless_frontend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/console_state.h"
#include "platform/cp437.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"
#include "platform/text_screen.h"

namespace pilk {

namespace {

class HeadlessFrontEnd final : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(bool printScreen) : printScreen_(printScreen) {}

  int Finish(int exitCode) override {
    if (!printScreen_ || finished_) return exitCode;
    finished_ = true;
    std::string text;
    for (int row = 1; row <= ScreenRows; ++row) text += ScreenRowText(row) + "\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    ok = std::fflush(stdout) == 0 && ok;
    if (ok) return exitCode;
    std::fprintf(stderr, "pilk: cannot write the screen to standard output: %s\n", std::strerror(errno));
    return exitCode == 0 ? 2 : exitCode;
  }

 private:
  bool printScreen_;
  bool finished_ = false;
};

bool OnScreen(int column, int row) { return column >= 1 && column <= ScreenColumns && row >= 1 && row <= ScreenRows; }

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(bool printScreen) {
  return std::make_unique<HeadlessFrontEnd>(printScreen);
}

}  // namespace pilk

using namespace pilk;

void PlatformReset() {
  Screen().Reset();
  ConsoleReset();
  KeyboardReset();
  ResetStopRequests();
  ProcessReset();
  SetFrontEnd(nullptr);
}

void KeyboardSetScript(std::string_view script) { KeyboardSetSource(MakeScriptKeys(ParseKeyScript(script))); }

std::uint8_t ScreenChar(int column, int row) { return OnScreen(column, row) ? Screen().At(column - 1, row - 1).Char : 0; }

std::uint8_t ScreenAttr(int column, int row) { return OnScreen(column, row) ? Screen().At(column - 1, row - 1).Attr : 0; }

std::string ScreenRowText(int row) {
  std::string text;
  if (row < 1 || row > ScreenRows) return text;
  for (int column = 0; column < ScreenColumns; ++column) AppendUtf8(text, Cp437ToUnicode(Screen().At(column, row - 1).Char));
  return text;
}

std::string ScreenDump() {
  static const char kHex[] = "0123456789ABCDEF";
  const TextScreen& s = Screen();
  std::string out;
  for (int row = 1; row <= ScreenRows; ++row) out += ScreenRowText(row) + "\n";
  out += "cursor " + std::to_string(s.Column() + 1) + " " + std::to_string(s.Row() + 1) +
         (s.CursorShown() ? " shown\n" : " hidden\n");
  for (int row = 0; row < ScreenRows; ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      std::uint8_t a = s.At(column, row).Attr;
      out += kHex[a >> 4];
      out += kHex[a & 0x0F];
    }
    out += "\n";
  }
  return out;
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
