// The host's signals: Ctrl+C is the PC's break key, SIGTERM and SIGHUP end
// the run as a termination, and the signals that would kill the process
// with the terminal taken over put the terminal back first.
#pragma once

namespace pilk {

// Installs the handlers for a run; terminal: the terminal front end is in
// use, so the crash signals restore its modes before they act. A request
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU) that is ignored, as it
// was when PILK started, stays ignored.
void InstallSignalHandlers(bool terminal);

// True when the signal is ignored now.
bool SignalIgnored(int signal);

}  // namespace pilk
