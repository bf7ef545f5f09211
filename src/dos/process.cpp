// The program's end on DOS: the exit-handler chain (far code addresses in
// the program's own segment), the run-time error report, the break key,
// and the end through DOS with the exit code.
#include "platform/process.h"

#include "dos/dos.h"
#include "platform/files.h"

namespace {

FarProc ExitHandler;

void RunExitChain() {
  while (ExitHandler != FarProc{}) {
    const FarProc current = ExitHandler;
    ExitHandler = FarProc{};
    // An address outside the program's code ends nothing: it is dropped.
    if (current.Segment == dos::Program.Segment && current.Offset != 0) {
      // A far code address in the program's segment is its near address.
      reinterpret_cast<ExitHandlerFn>(  // NOLINT(performance-no-int-to-ptr)
          static_cast<std::uintptr_t>(current.Offset))();
    }
  }
}

// Keys typed ahead of the end do not reach the DOS prompt: the BIOS's
// buffer is emptied. (DOS's own flush, INT 21h AH=0Ch, reads standard input
// too, and never returns from a redirected file at its end in DOSBox.)
void FlushKeyboard() {
  for (;;) {
    dos::Regs r;
    r.AX = 0x0100;
    dos::Interrupt(0x16, r);
    if (r.Zero()) return;
    r.AX = 0x0000;
    dos::Interrupt(0x16, r);
  }
}

}  // namespace

FarProc CodeAddressOf(ExitHandlerFn fn) {
  return FarProc{dos::Near(reinterpret_cast<const void*>(fn)), dos::Program.Segment};
}

FarProc GetExitHandler() { return ExitHandler; }

void SetExitHandler(FarProc handler) { ExitHandler = handler; }

void Halt(std::uint8_t exitCode) {
  RunExitChain();
  FileCloseAll();
  dos::Terminate(exitCode);
}

void RunError(std::uint8_t code) {
  RunExitChain();
  FileCloseAll();
  char report[] = "Runtime error 000\r\n";
  int digits = code >= 100 ? 3 : code >= 10 ? 2 : 1;
  for (int i = digits - 1, v = code; i >= 0; --i, v /= 10) report[14 + i] = static_cast<char>('0' + v % 10);
  report[14 + digits] = '\r';
  report[15 + digits] = '\n';
  report[16 + digits] = 0;
  dos::ConsoleWriteRaw(report);
  dos::Terminate(code);
}

void BreakStop() {
  FlushKeyboard();
  dos::ConsoleWriteRaw("^C\r\n");
  Halt(255);
}

// DOS has written ^C itself before it called INT 23h.
extern "C" void DosBreakKey() {
  FlushKeyboard();
  Halt(255);
}

// A division by zero ends the program with run-time error 200.
extern "C" void DosDivideError() { RunError(200); }
