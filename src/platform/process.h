// The program's end: the exit-handler chain, the normal end with an exit
// code, the run-time error report and the break key.
#pragma once

#include <cstdint>

// A far code address standing for an exit handler, as a DOS build stores it
// in its data segment (never a host pointer). Null is 0000:0000.
struct FarProc {
  std::uint16_t Offset = 0;
  std::uint16_t Segment = 0;
  friend bool operator==(const FarProc&, const FarProc&) = default;
};
static_assert(sizeof(FarProc) == 4);

using ExitHandlerFn = void (*)();

// A stable code address for fn (the same function always gets the same one).
FarProc CodeAddressOf(ExitHandlerFn fn);
FarProc GetExitHandler();
void SetExitHandler(FarProc handler);

// Ends the program: runs the exit-handler chain (each handler is taken off
// the chain before it runs; a handler may register the next one), then ends
// with the exit code.
[[noreturn]] void Halt(std::uint8_t exitCode);
// Runs the chain, then reports "Runtime error N" and ends with exit code N.
[[noreturn]] void RunError(std::uint8_t code);
// The break key: "^C" and a line end, then Halt(255).
[[noreturn]] void BreakStop();

// Thrown by Halt once the chain has run; caught by the host entry, which
// finishes the front end and returns the code.
struct ProgramEnded {
  int ExitCode;
};
