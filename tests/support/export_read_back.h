// A machine exported with --export-machine and read back, for the tests
// that a snapshot written gives the machine it was written from.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/program_data.h"

namespace pilk_test {

// The snapshot as written into folder, and the machine loaded from it.
struct ReadBack {
  nlohmann::json Snapshot;
  pilk::MachineDesc Machine;
};

inline ReadBack ExportAndReadBack(const pilk::MachineDesc& machine, const std::string& folder) {
  const std::string out = pilk::ExportMachine(machine, folder, kProgramDataBytes);
  std::ifstream in(out);
  ReadBack back;
  back.Snapshot = nlohmann::json::parse(in);
  back.Machine = pilk::LoadMachine(out, kProgramDataBytes);
  return back;
}

// What --describe says of a machine from its first blank line on, past the
// image file's kind, size and segments, which differ from file to file.
inline std::string MachinePart(const pilk::MachineDesc& machine) {
  const std::string text = pilk::DescribeMachine(machine);
  return text.substr(text.find("\n\n"));
}

}  // namespace pilk_test
