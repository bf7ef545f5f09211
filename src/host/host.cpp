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
#include <iostream>

#include "driver/startup.h"
#include "platform/command_line.h"
#include "platform/front_end.h"
#include "platform/platform_state.h"
#include "host/headless_frontend.h"
#include "host/host_options.h"
#include "host/screen_dump.h"
#include "host/script_keys.h"
#include "host/signals.h"
#include "platform/keyboard.h"
#include "machines/machines.h"
#include "platform/machine.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"
#include "host/terminal_frontend.h"

namespace pilk {

namespace {

constexpr int kHostErrorCode = 2;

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

// The machine's files are only read: the screen file and PIL.K must be
// other files, or a run would overwrite or append to the image it searches.
void RefuseWritingInputs(const HostOptions& options, const MachineDesc& machine) {
  std::vector<std::string> inputs;
  if (options.Machine) inputs.push_back(*options.Machine);
  if (machine.Memory) inputs.push_back(machine.Memory->Path());
  for (const std::string& input : inputs) {
    if (options.Screen && SameFile(*options.Screen, input)) {
      throw HostError(*options.Screen + ": is the machine's file " + input + "; write the screen to another file");
    }
    if (SameFile("PIL.K", input)) {
      throw HostError("PIL.K: is the machine's file " + input + "; run PILK in another folder");
    }
  }
}

}  // namespace

}  // namespace pilk

int RunHost(int argc, char** argv) {
  using namespace pilk;
  HostOptions options;
  MachineDesc machine;
  std::string tail;
  std::vector<ScriptKey> script;
  std::unique_ptr<ScreenFile> screenFile;
  try {
    options = ParseHostCommandLine(argc, argv);
    if (options.Help) {
      std::cout << options.HelpText;
      return 0;
    }
    if (options.Version) {
      std::cout << "PILK " << PILK_VERSION << "\n";
      return 0;
    }
    machine = options.Machine ? LoadMachine(*options.Machine, PilkDataBytes()) : DemoMachine(PilkDataBytes());
    if (options.Describe || options.ExportDir) {
      if (options.Describe) std::cout << DescribeMachine(machine);
      if (options.ExportDir) std::cout << ExportMachine(machine, *options.ExportDir, PilkDataBytes()) << "\n";
      std::cout.flush();
      return 0;
    }
    RefuseWritingInputs(options, machine);
    tail = CommandTailOf(options.Words);
    if (options.Keys) script = ParseKeyScript(*options.Keys);
    InstallMachine(machine);
    if (options.Screen) screenFile = std::make_unique<ScreenFile>(*options.Screen);
  } catch (const std::exception& e) {
    // HostError names the file and the problem; anything else (a file
    // system error while exporting, say) is reported the same way.
    return ReportHostError(e.what());
  }

  PlatformReset();
  SetCommandTail(tail);
  const bool useTerminal = !options.Keys && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (useTerminal) {
    try {
      TerminalSession session = StartTerminal();
      SetFrontEnd(std::move(session.Screen));
      KeyboardSetSource(std::move(session.Keys));
    } catch (const HostError& e) {
      return ReportHostError(e.what());
    }
  } else {
    SetFrontEnd(MakeHeadlessFrontEnd(!screenFile));
    if (options.Keys) {
      KeyboardSetSource(MakeScriptKeys(std::move(script)));
    } else {
      KeyboardSetSource(MakeStreamKeys(STDIN_FILENO));
    }
  }
  InstallSignalHandlers(useTerminal);

  int code = RunOnFrontEnd();
  code = CurrentFrontEnd().Finish(code);
  if (screenFile && !screenFile->Write() && code == 0) code = kHostErrorCode;
  SetFrontEnd(nullptr);
  KeyboardReset();
  return code;
}
