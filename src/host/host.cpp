// The host entry: the host command line, the machine, the choice of front
// end, the run of the program and the end of the run. Every host error is
// reported before the terminal is taken over.
#include "host/host.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/startup.h"
#include "host/headless_frontend.h"
#include "host/host_options.h"
#include "host/screen_dump.h"
#include "host/script_keys.h"
#include "host/signals.h"
#include "host/standard_output.h"
#include "host/terminal_session.h"
#include "machines/machines.h"
#include "platform/command_line.h"
#include "platform/front_end.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"

namespace pilk {

namespace {

constexpr int kHostErrorCode = 2;
// The recovery file, in the current folder.
constexpr const char* kRecoveryFile = "PIL.K";

int ReportHostError(const std::string& message) {
  std::fprintf(stderr, "pilk: %s\n", message.c_str());
  return kHostErrorCode;
}

int RunOnFrontEnd() {
  try {
    return RunProgram(PilkProgram);
  } catch (const std::exception& e) {
    // Not an end the program chose: give back what it holds, then report.
    try {
      RunExitChain();
    } catch (...) {
    }
    // The terminal is given back first, so that the message stands below
    // the last screen.
    try {
      CurrentFrontEnd().Finish(kHostErrorCode);
    } catch (...) {
    }
    std::fprintf(stderr, "pilk: the run stopped: %s\n", e.what());
    return kHostErrorCode;
  }
}

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {};
  struct stat y {};
  return !a.empty() && !b.empty() && ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The file that opening path for writing would write: the path made
// absolute with its symbolic links followed, also a last link that points
// where no file is yet (the open creates the file it points at).
std::filesystem::path WrittenFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::absolute(path, ec);
  for (int links = 0; links < 40; ++links) {
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec) return file.lexically_normal();
    if (!fs::is_symlink(fs::symlink_status(resolved, ec))) return resolved;
    const fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return resolved;
    file = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return file.lexically_normal();
}

// True when writing the screen file would write PIL.K: the same file, or the
// file PIL.K will be once the run creates it.
bool IsRecoveryFile(const std::string& path) {
  return SameFile(path, kRecoveryFile) || WrittenFile(path) == WrittenFile(kRecoveryFile);
}

// The machine's files are only read: the screen file and PIL.K must be
// other files, or a run would overwrite or append to the image it searches.
// Nor may the screen file be PIL.K, which it would overwrite at the end with
// the record just saved and every earlier one.
void RefuseWritingInputs(const HostOptions& options, const MachineDesc& machine) {
  std::vector<std::string> inputs;
  if (options.Machine) inputs.push_back(*options.Machine);
  if (machine.Memory) inputs.push_back(machine.Memory->Path());
  for (const std::string& input : inputs) {
    if (options.Screen && SameFile(*options.Screen, input)) {
      throw HostError(*options.Screen + ": is the machine's file " + input + "; write the screen to another file");
    }
    if (SameFile(kRecoveryFile, input)) {
      throw HostError("PIL.K: is the machine's file " + input + "; run PILK in another folder");
    }
  }
  if (options.Screen && IsRecoveryFile(*options.Screen)) {
    throw HostError(*options.Screen + ": is the recovery file PIL.K; write the screen to another file");
  }
}

// What the host has checked and prepared before the run starts.
struct PreparedRun {
  HostOptions Options;
  std::string Tail;  // PILK's words in code page 437
  std::vector<ScriptKey> Script;
  std::unique_ptr<ScreenFile> Screen;
};

// --help and --version: true when one of them was asked for and printed.
bool PrintHelpOrVersion(const HostOptions& options) {
  if (options.Help) {
    PrintOrThrow(options.HelpText);
    return true;
  }
  if (options.Version) {
    PrintOrThrow(std::string("PILK ") + PILK_VERSION + "\n");
    return true;
  }
  return false;
}

// --describe and --export-machine: true when one of them was asked for and done.
bool DescribeOrExport(const HostOptions& options, const MachineDesc& machine) {
  if (!options.Describe && !options.ExportDir) return false;
  if (options.Describe) PrintOrThrow(DescribeMachine(machine));
  if (options.ExportDir) PrintOrThrow(ExportMachine(machine, *options.ExportDir, PilkDataBytes()) + "\n");
  return true;
}

// Everything that can be a host error, checked before the run: the options,
// the machine (installed), the words, the key script and the screen file.
// Returns the exit code when the command line only asked for information.
std::optional<int> PrepareRun(int argc, char** argv, PreparedRun& run) {
  run.Options = ParseHostCommandLine(argc, argv);
  const HostOptions& options = run.Options;
  if (PrintHelpOrVersion(options)) return 0;
  MachineDesc machine = options.Machine ? LoadMachine(*options.Machine, PilkDataBytes()) : DemoMachine(PilkDataBytes());
  if (DescribeOrExport(options, machine)) return 0;
  RefuseWritingInputs(options, machine);
  run.Tail = CommandTailOf(options.Words);
  if (options.Keys) run.Script = ParseKeyScript(*options.Keys);
  InstallMachine(machine);
  if (options.Screen) run.Screen = std::make_unique<ScreenFile>(*options.Screen);
  return std::nullopt;
}

// The terminal when standard input and output are one and no key script is
// given, else the headless front end. Returns whether the terminal is used;
// throws pilk::HostError when the terminal cannot be used.
bool StartFrontEnd(PreparedRun& run) {
  const bool useTerminal = !run.Options.Keys && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (useTerminal) {
    TerminalFrontEnd session = StartTerminal();
    SetFrontEnd(std::move(session.Screen));
    KeyboardSetSource(std::move(session.Keys));
  } else {
    SetFrontEnd(MakeHeadlessFrontEnd(!run.Screen));
    if (run.Options.Keys) {
      KeyboardSetSource(MakeScriptKeys(std::move(run.Script)));
    } else {
      KeyboardSetSource(MakeStreamKeys(STDIN_FILENO));
    }
  }
  return useTerminal;
}

// The end of every run: the front end shows or writes the last screen, the
// screen file is written, and the exit code is what could be written.
int EndRun(int code, ScreenFile* screenFile) {
  code = CurrentFrontEnd().Finish(code);
  if (screenFile != nullptr && !screenFile->Write() && code == 0) code = kHostErrorCode;
  SetFrontEnd(nullptr);
  KeyboardReset();
  return code;
}

}  // namespace

}  // namespace pilk

int RunHost(int argc, char** argv) {
  using namespace pilk;
  GuardStandardDescriptors();
  PreparedRun run;
  try {
    if (std::optional<int> done = PrepareRun(argc, argv, run)) return *done;
  } catch (const std::exception& e) {
    // HostError names the file and the problem; anything else (a file
    // system error while exporting, say) is reported the same way.
    return ReportHostError(e.what());
  }

  PlatformReset();
  SetCommandTail(run.Tail);
  bool terminal = false;
  try {
    terminal = StartFrontEnd(run);
  } catch (const HostError& e) {
    return ReportHostError(e.what());
  }
  InstallSignalHandlers(terminal);
  return EndRun(RunOnFrontEnd(), run.Screen.get());
}
