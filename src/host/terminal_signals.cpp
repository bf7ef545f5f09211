// The terminal's signal handlers and the state they read.
#include "host/terminal_signals.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace pilk {

namespace {

// --- The state the handlers read -------------------------------------------

// Everything the handlers read or set, filled before they are installed: no
// allocation in a signal handler.
struct TerminalForHandlers {
  struct termios OriginalModes {};
  volatile bool HaveOriginalModes = false;
  // The terminal's input and output.
  volatile int InFd = STDIN_FILENO;
  volatile int OutFd = STDOUT_FILENO;
  // What puts the keypad back in its normal mode, written on a crash.
  char KeypadOff[64] = "";
  // What gives the terminal back while PILK is stopped.
  char SuspendOut[256] = "";
  // The handlers that were there before, and whether ours are in place.
  struct sigaction PreviousSuspend {};
  struct sigaction PreviousContinue {};
  bool CatchingSuspend = false;
  bool CatchingContinue = false;
  // Whether PILK was continued since the last drawing.
  volatile sig_atomic_t Continued = 0;
};

TerminalForHandlers g_terminal;

// Copies bytes with their terminating zero into a handler's buffer; bytes
// that do not fit leave the buffer as it was.
template <std::size_t Size>
void Keep(char (&buffer)[Size], std::string_view bytes) {
  if (bytes.size() >= Size) return;
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
}

// --- The handlers ----------------------------------------------------------

// SIGTSTP: the terminal is given back as PILK found it (its modes, plain
// colours, the cursor shown, the keypad's normal mode, the cursor below the
// screen) and PILK stops; continued, it takes the terminal again, and the
// display draws everything anew. ncurses' own handler would switch to the
// alternate screen on the way back, which the end then never left.
extern "C" void OnSuspend(int signal) {
  const int savedErrno = errno;
  struct termios program;
  const bool haveProgram = tcgetattr(g_terminal.InFd, &program) == 0;
  if (g_terminal.HaveOriginalModes) tcsetattr(g_terminal.InFd, TCSADRAIN, &g_terminal.OriginalModes);
  ssize_t ignored = write(g_terminal.OutFd, g_terminal.SuspendOut, std::strlen(g_terminal.SuspendOut));
  (void)ignored;
  // Stopped as the signal's default action stops, here, until SIGCONT.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine {};
  sigaction(signal, &stop, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Continued.
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  sigaction(signal, &mine, nullptr);
  if (haveProgram) tcsetattr(g_terminal.InFd, TCSADRAIN, &program);
  g_terminal.Continued = 1;
  errno = savedErrno;
}

// SIGCONT, also after a stop that PILK did not see coming (SIGSTOP): the
// terminal may have been changed meanwhile, so everything is drawn anew.
extern "C" void OnContinue(int) { g_terminal.Continued = 1; }

}  // namespace

// --- The operations --------------------------------------------------------

bool SaveTerminalModes(int inFd, int outFd) {
  if (tcgetattr(inFd, &g_terminal.OriginalModes) != 0) return false;
  g_terminal.InFd = inFd;
  g_terminal.OutFd = outFd;
  g_terminal.HaveOriginalModes = true;
  return true;
}

void ForgetTerminal() {
  g_terminal.HaveOriginalModes = false;
  g_terminal.InFd = STDIN_FILENO;
  g_terminal.OutFd = STDOUT_FILENO;
}

void PutBackTerminalModes() {
  if (g_terminal.HaveOriginalModes) tcsetattr(g_terminal.InFd, TCSADRAIN, &g_terminal.OriginalModes);
}

void PrepareKeypadOff(std::string_view bytes) { Keep(g_terminal.KeypadOff, bytes); }

void CatchSuspension(std::string_view giveBack, bool ignoredAtStart) {
  Keep(g_terminal.SuspendOut, giveBack);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, &g_terminal.PreviousContinue);
  if (!ignoredAtStart) {
    action.sa_handler = OnSuspend;
    sigaction(SIGTSTP, &action, &g_terminal.PreviousSuspend);
  }
  g_terminal.CatchingSuspend = !ignoredAtStart;
  g_terminal.CatchingContinue = true;
}

void ReleaseSuspension() {
  if (!g_terminal.CatchingContinue) return;
  if (g_terminal.CatchingSuspend) sigaction(SIGTSTP, &g_terminal.PreviousSuspend, nullptr);
  sigaction(SIGCONT, &g_terminal.PreviousContinue, nullptr);
  g_terminal.CatchingSuspend = false;
  g_terminal.CatchingContinue = false;
}

bool Continued() { return g_terminal.Continued != 0; }

bool TakeContinued() {
  if (g_terminal.Continued == 0) return false;
  g_terminal.Continued = 0;
  return true;
}

void RestoreTerminalModes() noexcept {
  if (!g_terminal.HaveOriginalModes) return;
  tcsetattr(g_terminal.InFd, TCSAFLUSH, &g_terminal.OriginalModes);
  // The keypad's normal mode, visible cursor, plain colours, a fresh line.
  // A write that fails here leaves nothing more to do.
  static const char kReset[] = "\033[0m\033[?25h\r\n";
  const ssize_t keypad = write(g_terminal.OutFd, g_terminal.KeypadOff, std::strlen(g_terminal.KeypadOff));
  const ssize_t reset = write(g_terminal.OutFd, kReset, sizeof kReset - 1);
  (void)keypad;
  (void)reset;
}

}  // namespace pilk
