// The headless front end.
#include "host/headless_frontend.h"

#include "host/screen_dump.h"

namespace pilk {

namespace {

class HeadlessFrontEnd final : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(bool printScreen) : printScreen_(printScreen) {}

  int Finish(int exitCode) override {
    if (!printScreen_ || finished_) return exitCode;
    finished_ = true;
    return PrintLastScreen(exitCode);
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
