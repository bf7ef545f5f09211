// Requests to stop the program that arrive between console operations: the
// break key (Ctrl+C, a script's {Break}) and the termination signals. They
// are only noted when they arrive and acted on at the next console operation.
#pragma once

#include <cerrno>
#include <csignal>

namespace pilk {

// Both are safe to call from a signal handler.
void RequestBreak() noexcept;
void RequestTermination(int signal) noexcept;

bool BreakRequested();
// The signal of a pending termination request, or 0.
int TerminationRequested();
void ClearBreakRequest();
void ResetStopRequests();

// At every console operation: a pending termination ends the program with
// exit code 128 + signal (the exit handlers run); with withBreak (key reads
// and console writes), a pending break key acts (BreakStop). Inline, since
// it comes before every character written: only a pending request costs a
// call.
void ActOnPendingStopRequests(bool withBreak);
namespace stop_flags {
extern volatile std::sig_atomic_t Break;
extern volatile std::sig_atomic_t Termination;
}  // namespace stop_flags
inline void ActOnStopRequests(bool withBreak) {
  if (stop_flags::Termination != 0 || (withBreak && stop_flags::Break != 0)) ActOnPendingStopRequests(withBreak);
}

// Makes a system call again for as long as a signal interrupts it (a
// negative result with EINTR), acting on a pending termination request
// before each new try: a TERM, INT or HUP that interrupts a wait ends the
// program instead of being retried away. Returns the call's last result.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    ActOnStopRequests(false);
  }
}

}  // namespace pilk
