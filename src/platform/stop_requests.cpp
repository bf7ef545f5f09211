// The pending break key and termination signal.
#include "platform/stop_requests.h"

#include <csignal>

#include "platform/process.h"

namespace pilk {

namespace stop_flags {
volatile std::sig_atomic_t Break = 0;
volatile std::sig_atomic_t Termination = 0;
}  // namespace stop_flags

namespace {
volatile std::sig_atomic_t& g_break = stop_flags::Break;
volatile std::sig_atomic_t& g_termination = stop_flags::Termination;
}  // namespace

void RequestBreak() noexcept { g_break = 1; }
void RequestTermination(int signal) noexcept { g_termination = signal; }

bool BreakRequested() { return g_break != 0; }
int TerminationRequested() { return g_termination; }

void ClearBreakRequest() { g_break = 0; }

void ResetStopRequests() {
  g_break = 0;
  g_termination = 0;
}

void ActOnPendingStopRequests(bool withBreak) {
  if (int signal = g_termination; signal != 0) {
    g_termination = 0;
    g_break = 0;
    Halt(static_cast<std::uint8_t>(128 + signal));
  }
  if (withBreak && g_break != 0) {
    g_break = 0;
    BreakStop();
  }
}

}  // namespace pilk
