// The host's signal handlers.
#include "host/signals.h"

#include <string.h>

#include <climits>
#include <csignal>
#include <cstddef>

#include "host/terminal_signals.h"
#include "platform/stop_requests.h"

namespace pilk {

namespace {

// The signals whose default action dumps core: the terminal is put back,
// then the signal does what it would have done.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU};
constexpr std::size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_previousCrash[kCrashSignalCount];

extern "C" void OnBreak(int) { RequestBreak(); }
extern "C" void OnTermination(int signal) { RequestTermination(signal); }

// A handler that was there before PILK's acts first: the machine files'
// guard of their reads turns a SIGBUS from a file cut short into an error
// and never comes back here, a sanitizer reports the fault. When it comes
// back, or there was none, the terminal is put back and the signal's
// default action ends PILK.
extern "C" void OnCrash(int signal, siginfo_t* info, void* context) {
  for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
    if (kCrashSignals[i] != signal) continue;
    const struct sigaction& before = g_previousCrash[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      if (before.sa_sigaction != nullptr && before.sa_sigaction != OnCrash) before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
    }
  }
  RestoreTerminalModes();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void Catch(int signal, void (*handler)(int), struct sigaction* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked key read comes back at once
  sigaction(signal, &action, previous);
}

void CatchCrash(int signal, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  sigaction(signal, &action, previous);
}

// The requests from outside (an interrupt, a hang-up, a termination, a quit,
// the CPU time limit): one that was ignored when PILK started stays ignored,
// as the user asked (nohup, trap '' INT, a shell's background job). The
// faults are always caught: ignoring one does not stop it from killing.
bool Requested(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT || signal == SIGXCPU;
}

void CatchUnlessIgnored(int signal, void (*handler)(int)) {
  if (!(Requested(signal) && SignalIgnored(signal))) Catch(signal, handler);
}

// The ending signals a guard notes, besides the real-time ones.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

// The guard's state: the first signal noted, how many, and the handling
// each signal had before it (caught: the guard's handler is in its place).
struct {
  volatile std::sig_atomic_t First = 0;
  volatile std::sig_atomic_t Count = 0;
  bool Caught[NSIG] = {};
  struct sigaction Before[NSIG] = {};
} g_ending;

// Every other ending signal is blocked while it runs: no count is lost.
extern "C" void OnEnding(int signal) {
  if (g_ending.First == 0) g_ending.First = signal;
  if (g_ending.Count < INT_MAX) g_ending.Count = g_ending.Count + 1;
}

template <typename Visit>
void ForEachEndingSignal(Visit visit) {
  for (int signal : kEndingSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)());
extern "C" void OnSanitizerDeath() { RestoreTerminalModes(); }
#endif

}  // namespace

bool SignalIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

EndingSignalGuard::EndingSignalGuard() {
  g_ending.First = 0;
  g_ending.Count = 0;
  struct sigaction action {};
  action.sa_handler = OnEnding;
  sigemptyset(&action.sa_mask);
  ForEachEndingSignal([&action](int signal) { sigaddset(&action.sa_mask, signal); });
  action.sa_flags = 0;  // no SA_RESTART: a wait ends with EINTR
  ForEachEndingSignal([&action](int signal) {
    g_ending.Caught[signal] = !SignalIgnored(signal) && sigaction(signal, &action, &g_ending.Before[signal]) == 0;
  });
}

EndingSignalGuard::~EndingSignalGuard() {
  ForEachEndingSignal([](int signal) {
    if (g_ending.Caught[signal]) sigaction(signal, &g_ending.Before[signal], nullptr);
    g_ending.Caught[signal] = false;
  });
  if (g_ending.First != 0 && !taken_) raise(g_ending.First);
}

int EndingSignalGuard::First() const { return g_ending.First; }
int EndingSignalGuard::Count() const { return g_ending.Count; }

void InstallSignalHandlers(bool terminal) {
  CatchUnlessIgnored(SIGINT, OnBreak);
  CatchUnlessIgnored(SIGTERM, OnTermination);
  CatchUnlessIgnored(SIGHUP, OnTermination);
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit makes a write to PIL.K fail (a run-time error) instead
  // of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (terminal) {
    for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
      if (!(Requested(kCrashSignals[i]) && SignalIgnored(kCrashSignals[i])))
        CatchCrash(kCrashSignals[i], &g_previousCrash[i]);
    }
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer's report ends the process without a signal.
    __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
  }
}

}  // namespace pilk
