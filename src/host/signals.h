// The host's signals: Ctrl+C is the PC's break key, SIGTERM and SIGHUP end
// the run as a termination, and the signals that would kill the process
// with the terminal taken over put the terminal back first. Work that must
// not be cut short (the QEMU capture) holds every signal that would end
// PILK with a guard and ends on its own terms.
#pragma once

#include <string>

namespace pilk {

// Installs the handlers for a run; terminal: the terminal front end is in
// use, so the crash signals restore its modes before they act. A request
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU) that is ignored, as it
// was when PILK started, stays ignored.
void InstallSignalHandlers(bool terminal);

// True when the signal is ignored now.
bool SignalIgnored(int signal);

// The signal's name: "SIGTERM", "SIGRTMIN+2".
std::string SignalName(int signal);

// While it lives, no signal ends PILK that would by its default action and
// that a handler can take: INT, TERM, HUP, QUIT, PIPE, ALRM, USR1, USR2,
// XCPU, XFSZ, VTALRM, PROF, IO, PWR, STKFLT and the real-time ones (not the
// faults, whose handler would come back to the faulting instruction). Each
// is noted, and a wait that it interrupts ends with EINTR; one that is
// ignored stays ignored. At its end the handling from before comes back, and
// a signal noted but not taken then acts as it would have. One at a time.
class EndingSignalGuard {
 public:
  EndingSignalGuard();
  ~EndingSignalGuard();
  EndingSignalGuard(const EndingSignalGuard&) = delete;
  EndingSignalGuard& operator=(const EndingSignalGuard&) = delete;

  // The first signal noted, or 0.
  int First() const;
  // How many signals were noted.
  int Count() const;
  // The signals noted are dealt with: none acts at the end.
  void Take() { taken_ = true; }

 private:
  bool taken_ = false;
};

}  // namespace pilk
