// The headless front end.
#include "host/headless_frontend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/screen_dump.h"
#include "host/standard_output.h"
#include "platform/console.h"
#include "platform/console_state.h"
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
    const int error = WriteStandardOutput(text);
    if (error == 0) return exitCode;
    std::fprintf(stderr, "pilk: cannot write the screen to standard output: %s\n", std::strerror(error));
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
