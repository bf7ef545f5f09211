// The program's end: the exit-handler chain, the run-time error report and
// the break key. Exit handlers are kept as far code addresses, as a DOS
// build keeps them in its data segment; each function gets its own.
#include "platform/process.h"

#include <cstdio>
#include <vector>

#include "platform/console_state.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"

namespace pilk {

namespace {

constexpr std::uint16_t kCodeSegment = 0x1000;
constexpr std::uint16_t kCodeStep = 0x10;

struct ProcessState {
  // Functions in the order they were first given an address; function i
  // lives at kCodeSegment:(i + 1) * kCodeStep. Kept for the whole process,
  // so an address once handed out always means the same function.
  std::vector<ExitHandlerFn> Code;
  FarProc ExitHandler;
};

ProcessState& State() {
  static ProcessState state;
  return state;
}

ExitHandlerFn FunctionAt(FarProc address) {
  const ProcessState& s = State();
  if (address.Segment != kCodeSegment || address.Offset % kCodeStep != 0) return nullptr;
  std::size_t slot = address.Offset / kCodeStep;
  if (slot == 0 || slot > s.Code.size()) return nullptr;
  return s.Code[slot - 1];
}

}  // namespace

void ProcessReset() { State().ExitHandler = FarProc{}; }

void RunExitChain() {
  ProcessState& s = State();
  while (s.ExitHandler != FarProc{}) {
    FarProc current = s.ExitHandler;
    s.ExitHandler = FarProc{};
    // An address that names no function ends nothing: it is dropped.
    if (ExitHandlerFn fn = FunctionAt(current)) fn();
  }
}

}  // namespace pilk

using namespace pilk;

FarProc CodeAddressOf(ExitHandlerFn fn) {
  std::vector<ExitHandlerFn>& code = pilk::State().Code;
  std::size_t slot = 0;
  while (slot < code.size() && code[slot] != fn) ++slot;
  if (slot == code.size()) code.push_back(fn);
  return FarProc{static_cast<std::uint16_t>((slot + 1) * kCodeStep), kCodeSegment};
}

FarProc GetExitHandler() { return pilk::State().ExitHandler; }

void SetExitHandler(FarProc handler) { pilk::State().ExitHandler = handler; }

void Halt(std::uint8_t exitCode) {
  RunExitChain();
  FileCloseAll();
  throw ProgramEnded{exitCode};
}

void RunError(std::uint8_t code) {
  RunExitChain();
  FileCloseAll();
  char report[32];
  std::snprintf(report, sizeof report, "Runtime error %u\r\n", static_cast<unsigned>(code));
  ConsoleWriteRaw(report);
  throw ProgramEnded{code};
}

void BreakStop() {
  ClearBreakRequest();
  KeyboardFlush();
  ConsoleWriteRaw("^C\r\n");
  Halt(255);
}
