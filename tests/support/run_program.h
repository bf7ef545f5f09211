// Runs the whole program in-process on a machine with a key script, in the
// current folder (a test's WorkFolder), and collects the screen, PIL.K and
// the exit code.
#pragma once

#include <filesystem>
#include <string>

#include "host/screen_dump.h"
#include "host/script_keys.h"
#include "driver/startup.h"
#include "platform/command_line.h"
#include "platform/platform_state.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace testing_run {

struct RunResult {
  int ExitCode = -1;
  std::string Screen;    // the --screen dump
  std::string Recovery;  // the bytes of PIL.K ("" when absent)
  bool RecoveryExists = false;
};

// Runs PILK with the command tail (code page 437) and the key script in the
// current folder.
inline RunResult RunHere(const pilk::MachineDesc& machine, const std::string& tail, const std::string& keys) {
  PlatformReset();
  pilk::InstallMachine(machine);
  KeyboardSetScript(keys);
  SetCommandTail(tail);
  RunResult result;
  try {
    PilkProgram();
  } catch (const ProgramEnded& end) {
    result.ExitCode = end.ExitCode;
  }
  result.Screen = ScreenDump();
  result.RecoveryExists = std::filesystem::exists("PIL.K");
  if (result.RecoveryExists && std::filesystem::is_regular_file("PIL.K"))
    result.Recovery = pilk_test::ReadFile("PIL.K");
  return result;
}

}  // namespace testing_run
