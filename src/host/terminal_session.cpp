// The terminal session. The screen model is copied into the terminal a
// bounded number of times a second (and always before the program blocks on
// a key or waits), so that drawing never slows the search.
#include "host/terminal_session.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/screen_dump.h"
#include "host/terminal_display.h"
#include "host/terminal_keys.h"
#include "platform/front_end.h"
#include "platform/keyboard.h"
#include "platform/stop_requests.h"
#include "platform/text_screen.h"

namespace pilk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRefreshEvery = std::chrono::milliseconds(40);
constexpr auto kPollEvery = std::chrono::milliseconds(10);
constexpr int kWaitSliceMs = 50;

class TerminalSession final : public FrontEnd {
 public:
  TerminalSession(std::unique_ptr<TerminalDisplay> display, bool printScreen)
      : display_(std::move(display)), printScreen_(printScreen) {
    Screen().DamageAll();
  }
  ~TerminalSession() override {
    if (!finished_) Finish(0);
  }

  void ScreenChanged() override {
    if (Clock::now() - lastPresent_ >= kRefreshEvery) Present();
  }
  void Flush() override { Present(); }
  void Bell() override {
    display_->QueueBell();
    Present();
  }

  void Delay(std::uint16_t ms) override {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || BreakRequested() || TerminationRequested() != 0) return;
      ReadInput(static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    }
  }

  int Finish(int exitCode) override { return End(exitCode, TerminalDisplay::Prompt::BelowCursor); }
  int FinishForHostError(int exitCode) override { return End(exitCode, TerminalDisplay::Prompt::BelowScreen); }

  // The program looks for a key: what was typed meanwhile goes into the
  // keyboard buffer.
  void PollKeys() {
    if (Clock::now() - lastPoll_ >= kPollEvery) ReadInput(0);
  }

  // The program waits for a key: the screen is drawn, then the session waits
  // until a key, the break key or a termination comes.
  void WaitForKey() {
    gotKey_ = false;
    Present();
    while (!gotKey_ && !KeyboardBuffered() && !BreakRequested() && TerminationRequested() == 0) {
      ReadInput(kWaitSliceMs);
    }
  }

 private:
  // The last screen drawn, the terminal given back with the prompt where
  // given, then the last screen's lines on standard output when asked for.
  int End(int exitCode, TerminalDisplay::Prompt prompt) {
    if (finished_) return exitCode;
    finished_ = true;
    Present();
    display_->Close(Screen(), prompt);
    return printScreen_ ? PrintLastScreen(exitCode) : exitCode;
  }

  void Present() {
    // Keys typed meanwhile go into the keyboard buffer, and a resize is seen,
    // also while the program searches.
    presenting_ = true;
    ReadInput(0);
    presenting_ = false;
    lastPresent_ = Clock::now();
    display_->Present(Screen(), finished_);
  }

  // Reads what the terminal has for us, waiting at most timeoutMs
  // (0: no wait, negative: until something comes).
  void ReadInput(int timeoutMs) {
    const auto start = Clock::now();
    wtimeout(stdscr, timeoutMs);
    bool any = false;
    std::string bytes;  // what came at once, decoded together
    for (;;) {
      int ch = wgetch(stdscr);
      if (ch == ERR) break;
      any = true;
      if (ch >= KEY_MIN) {
        TakeBytes(bytes);
        if (std::optional<TerminalInput> key = DecodeCursesKey(ch)) Take(*key);
      } else {
        bytes.push_back(static_cast<char>(ch));
      }
      wtimeout(stdscr, 0);
    }
    TakeBytes(bytes);
    lastPoll_ = Clock::now();
    // A wait that came back at once with nothing: the terminal may be gone.
    if (!any && timeoutMs > 0 && lastPoll_ - start < std::chrono::milliseconds(timeoutMs / 2)) CheckHangUp();
    if (display_->ResizePending() && !presenting_) Present();
  }

  void TakeBytes(std::string& bytes) {
    for (const TerminalInput& input : DecodeTerminalBytes(bytes)) Take(input);
    bytes.clear();
  }

  // Typed keys are code page 437, as memory holds DOS text: a character it
  // cannot hold is one the PC's keyboard cannot type, so it sounds the bell
  // and is dropped. Keys typed while the terminal is too small to show the
  // screen are discarded, so that none answers a question the user cannot
  // see. A resize is noted all the same: it may end the notice.
  void Take(const TerminalInput& input) {
    switch (input.What) {
      case TerminalInput::Kind::Resize: display_->NoteResize(); return;
      case TerminalInput::Kind::NoCodePage437:
        if (!display_->TooSmall()) display_->Beep();
        return;
      case TerminalInput::Kind::Break:
        if (display_->TooSmall()) return;
        RequestBreak();
        gotKey_ = true;
        return;
      case TerminalInput::Kind::Key:
        if (display_->TooSmall()) return;
        KeyboardPut(input.Typed);
        gotKey_ = true;
        return;
    }
  }

  void CheckHangUp() const {
    struct pollfd in {
      display_->InputFd(), POLLIN, 0
    };
    if (poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) RequestTermination(SIGHUP);
  }

  std::unique_ptr<TerminalDisplay> display_;
  bool printScreen_;
  bool finished_ = false;
  bool presenting_ = false;
  bool gotKey_ = false;
  Clock::time_point lastPresent_{};
  Clock::time_point lastPoll_{};
};

// The keys typed in the terminal, read through the session: SetFrontEnd
// holds the two together and drops the keys first.
class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(TerminalSession& session) : session_(session) {}
  void Poll() override { session_.PollKeys(); }
  bool Release() override {
    session_.WaitForKey();
    return true;
  }

 private:
  TerminalSession& session_;
};

}  // namespace

void StartTerminal(TerminalPlace place, bool printScreen) {
  auto session = std::make_unique<TerminalSession>(std::make_unique<TerminalDisplay>(place), printScreen);
  auto keys = std::make_unique<TerminalKeys>(*session);
  SetFrontEnd(std::move(session), std::move(keys));
}

}  // namespace pilk
