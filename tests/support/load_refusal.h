// The message a machine file is refused with, for the tests of bad input.
#pragma once

#include <string>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/program_data.h"

namespace pilk_test {

// The message LoadMachine refuses the file with, or "accepted".
inline std::string Refusal(const std::string& path) {
  try {
    pilk::LoadMachine(path, kProgramDataBytes);
  } catch (const pilk::HostError& e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace pilk_test
