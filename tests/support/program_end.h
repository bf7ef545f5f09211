// How a test sees the program end: the exit code a call ends it with.
#pragma once

#include "platform/process.h"

namespace pilk_test {

// Runs f and returns the exit code it ends the program with (-1: no end).
template <typename F>
int EndCode(F f) {
  try {
    f();
  } catch (const ProgramEnded& end) {
    return end.ExitCode;
  }
  return -1;
}

}  // namespace pilk_test
