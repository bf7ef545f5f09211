// The host entry: the host command line, the machine, the choice of front
// end, the run of the program and the end of the run. Every host error is
// reported before the terminal is taken over.
#include "host/host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_identity.h"
#include "host/headless_frontend.h"
#include "host/hit_listing.h"
#include "host/host_options.h"
#include "host/qemu_capture.h"
#include "host/records_command.h"
#include "host/screen_dump.h"
#include "host/script_keys.h"
#include "host/signals.h"
#include "host/standard_output.h"
#include "host/terminal_session.h"
#include "machines/machines.h"
#include "platform/command_line.h"
#include "platform/file_failure.h"
#include "platform/files.h"
#include "platform/front_end.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/printable.h"
#include "platform/process_state.h"
#include "platform/stop_requests.h"
#include "program/driver/startup.h"

namespace pilk {

namespace {

constexpr int kHostErrorCode = 2;

int ReportHostError(const std::string& message) {
  ReportOnStandardError(message);
  return kHostErrorCode;
}

// The program's run: its exit code, or nothing when the run stopped on a
// failure of the host (reported here).
std::optional<int> RunOnFrontEnd() {
  // Not an end the program chose: give back what it holds, and the terminal
  // first, so that the message stands below the last screen.
  auto giveBack = [] {
    try {
      RunExitChain();
    } catch (...) {
    }
    try {
      CurrentFrontEnd().FinishForHostError(kHostErrorCode);
    } catch (...) {
    }
  };
  try {
    return RunProgram(PilkProgram);
  } catch (const MemoryReadError& e) {
    // The machine's file shrank or failed under the run: a host error that
    // names the file and what happened.
    giveBack();
    ReportOnStandardError(e.what());
    return std::nullopt;
  } catch (const std::exception& e) {
    giveBack();
    ReportOnStandardError(std::string("the run stopped: ") + e.what());
    return std::nullopt;
  }
}

// A run-time error that a file operation gave (PIL.K a folder, a full
// disk): the PC's report stays on the screen, and the reason follows on
// standard error in the host's form, once the terminal is given back. The
// program's other ends (0, the break key, a termination) are no file's
// code.
void ReportRunTimeError(int code) {
  const std::optional<FileFailure>& failure = LastFileFailure();
  if (code == 0 || !failure || failure->Code != code) return;
  std::string what = failure->Name.empty() ? std::string("cannot ") + failure->Operation + ": the file is not open"
                                           : failure->Name + ": cannot " + failure->Operation;
  if (failure->Reason != nullptr) {
    what += std::string(": ") + failure->Reason;
  } else if (failure->Errno != 0) {
    what += std::string(": ") + std::strerror(failure->Errno);
  }
  ReportOnStandardError(what + " (Runtime error " + std::to_string(code) + ")");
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

// A run without --machine searched the built-in demo machine, not a PC's
// memory: say so, and how to search one.
void ReportDemoMachine() {
  ReportOnStandardError("searched the built-in demo machine; give an image with --machine IMAGE");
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
  if (options.ExportDir) PrintOrThrow(Printable(ExportMachine(machine, *options.ExportDir, PilkDataBytes())) + "\n");
  return true;
}

// Options that only go with others.
void RefuseLoneOptions(const HostOptions& options) {
  if (options.Output && !options.RecordText) throw HostError("--output goes with --record-text N");
  if (options.Encoding && !options.RecordText) throw HostError("--encoding goes with --record-text N");
  if (options.Encoding && *options.Encoding != "utf8" && *options.Encoding != "cp437") {
    throw HostError("--encoding " + *options.Encoding + ": give utf8 or cp437");
  }
  if (options.Format && !options.ListHits) throw HostError("--format goes with --list-hits");
  if (options.Format && *options.Format != "json" && *options.Format != "text") {
    throw HostError("--format " + *options.Format + ": give json or text");
  }
  if (options.ListHits && options.Keys) throw HostError("--list-hits answers no question: leave out --keys");
  if (options.ListHits && (options.Records || options.RecordText)) {
    throw HostError("--list-hits searches a machine; --records reads a recovery file: give one of them");
  }
}

// --records and --record-text: true when one of them was asked for and done.
bool ReadRecords(const HostOptions& options, int& code) {
  if (!options.Records && !options.RecordText) return false;
  // A file size limit makes a write of the text fail with its reason
  // instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  const TextEncoding encoding = options.Encoding == "cp437" ? TextEncoding::Cp437 : TextEncoding::Utf8;
  code = RunRecordsCommand(options.Records.value_or(kRecoveryFile), options.RecordText, options.Output, encoding);
  return true;
}

// --capture-qemu SOCKET FILE: the guest's RAM into FILE, then what it holds.
// A signal ends the capture with 128 + its number, as it ends other runs. An
// image that was taken is kept when its description fails (exit code 2).
int CaptureQemu(const HostOptions& options) {
  if (options.Machine || options.Keys || options.Screen || options.ExportDir || options.Describe || options.ListHits ||
      options.Format || options.Records || options.RecordText || options.Output || options.Encoding) {
    throw HostError("--capture-qemu goes with no other option; search the image afterwards with --machine");
  }
  QemuCapture capture;
  try {
    capture = CaptureQemuGuest(*options.CaptureSocket, *options.CaptureFile);
  } catch (const QemuCaptureInterrupted& e) {
    ReportOnStandardError(e.what());
    return 128 + e.Signal;
  }
  const std::string taken = std::to_string(capture.RamBytes / 1024) + " KB of RAM taken from the QEMU guest at ";
  const std::string guest = capture.WasRunning ? "runs on" : "stays stopped";
  try {
    PrintOrThrow(Printable(*options.CaptureFile) + ": " + taken + Printable(*options.CaptureSocket) + "; the guest " +
                 guest + "\n\n");
    PrintOrThrow(DescribeMachine(LoadMachine(capture.File, PilkDataBytes())));
  } catch (const std::exception& e) {
    throw HostError(*options.CaptureFile + ": the capture succeeded and the image is kept (" + taken +
                    *options.CaptureSocket + "; the guest " + guest + "), but its description failed: " + e.what());
  }
  return 0;
}

// Everything that can be a host error, checked before the run: the options,
// the machine (installed), the words, the key script and the screen file.
// Returns the exit code when the command line only asked for information.
std::optional<int> PrepareRun(int argc, char** argv, PreparedRun& run) {
  run.Options = ParseHostCommandLine(argc, argv);
  const HostOptions& options = run.Options;
  if (PrintHelpOrVersion(options)) return 0;
  if (options.CaptureSocket) return CaptureQemu(options);
  RefuseLoneOptions(options);
  if (int code = 0; ReadRecords(options, code)) return code;
  MachineDesc machine = options.Machine ? LoadMachine(*options.Machine, PilkDataBytes()) : DemoMachine(PilkDataBytes());
  if (DescribeOrExport(options, machine)) return 0;
  RefuseWritingInputs(options, machine);
  run.Tail = CommandTailOf(options.Words);
  // The command tail is split at bytes up to the blank: words of those alone
  // give no phrase, and the program would ask for one at the keyboard.
  if (options.ListHits &&
      std::none_of(run.Tail.begin(), run.Tail.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; }))
    throw HostError("--list-hits needs the phrase as words");
  if (options.Keys) run.Script = ParseKeyScript(*options.Keys);
  InstallMachine(machine);
  if (options.Screen) run.Screen = std::make_unique<ScreenFile>(*options.Screen);
  return std::nullopt;
}

// The terminal when keys are typed (standard input is a terminal and no
// key script is given): on standard output when that is the terminal too,
// else on the controlling terminal, with the last screen's text going to
// standard output at the end as in a headless run. Else the headless front
// end. Returns whether the terminal is used; throws pilk::HostError when
// the terminal cannot be used.
bool StartFrontEnd(PreparedRun& run) {
  const bool useTerminal = !run.Options.Keys && isatty(STDIN_FILENO);
  if (useTerminal) {
    const bool onOutput = isatty(STDOUT_FILENO);
    StartTerminal(onOutput ? TerminalPlace::StandardStreams : TerminalPlace::ControllingTerminal,
                  !onOutput && !run.Screen);
  } else {
    SetFrontEnd(MakeHeadlessFrontEnd(!run.Screen),
                run.Options.Keys ? MakeScriptKeys(std::move(run.Script)) : MakeStreamKeys(STDIN_FILENO));
  }
  return useTerminal;
}

// --list-hits: headless, no screen shown, no key to read; one line per hit
// on standard output.
int RunListing(PreparedRun& run) {
  SetFrontEnd(MakeHeadlessFrontEnd(false), MakeScriptKeys({}));
  InstallSignalHandlers(false);
  const bool json = run.Options.Format ? *run.Options.Format == "json" : !isatty(STDOUT_FILENO);
  return PrintHitListing(json);
}

// The end of every run: the front end shows or writes the last screen, a
// run-time error's reason is given, the screen file is written, and the
// exit code is what could be written.
int EndRun(std::optional<int> ended, ScreenFile* screenFile) {
  int code = CurrentFrontEnd().Finish(ended.value_or(kHostErrorCode));
  if (ended) ReportRunTimeError(*ended);
  if (screenFile != nullptr && !screenFile->Write() && code == 0) code = kHostErrorCode;
  SetFrontEnd(nullptr);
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
  const bool demo = !run.Options.Machine;
  if (run.Options.ListHits) {
    if (demo) ReportDemoMachine();
    return EndRun(RunListing(run), run.Screen.get());
  }
  bool terminal = false;
  try {
    terminal = StartFrontEnd(run);
  } catch (const HostError& e) {
    return ReportHostError(e.what());
  }
  InstallSignalHandlers(terminal);
  const int code = EndRun(RunOnFrontEnd(), run.Screen.get());
  if (demo) ReportDemoMachine();
  return code;
}
