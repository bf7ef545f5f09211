// Runs the whole program in-process on a machine with a key script, in a
// fresh working folder, and collects the screen, PIL.K and the exit code.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/screen_dump.h"
#include "host/script_keys.h"
#include "driver/startup.h"
#include "platform/command_line.h"
#include "platform/platform_state.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace testing_run {

struct RunResult {
  int ExitCode = -1;
  std::string Screen;    // the --screen dump
  std::string Recovery;  // the bytes of PIL.K ("" when absent)
  bool RecoveryExists = false;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary working folder for the duration of a test.
class WorkFolder {
 public:
  WorkFolder() {
    char name[] = "/tmp/pilk-test-XXXXXX";
    path_ = mkdtemp(name);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~WorkFolder() {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_, previous_;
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
  if (result.RecoveryExists && std::filesystem::is_regular_file("PIL.K")) result.Recovery = ReadFile("PIL.K");
  return result;
}

// The text row r (1-based) of a screen dump.
inline std::string DumpRow(const std::string& dump, int row) {
  std::size_t start = 0;
  for (int r = 1; r < row; ++r) start = dump.find('\n', start) + 1;
  return dump.substr(start, dump.find('\n', start) - start);
}

}  // namespace testing_run
