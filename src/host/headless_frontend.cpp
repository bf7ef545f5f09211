// The headless front end.
#include "host/headless_frontend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/console_state.h"
#include "host/screen_dump.h"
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

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(bool printScreen) {
  return std::make_unique<HeadlessFrontEnd>(printScreen);
}

}  // namespace pilk

