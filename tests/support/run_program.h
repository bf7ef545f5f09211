// Runs the whole program in-process on a machine with a key script, in the
// current folder (a test's WorkFolder), and collects the screen, PIL.K and
// the exit code.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "host/recovery_records.h"
#include "host/screen_dump.h"
#include "host/script_keys.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process.h"
#include "program/driver/startup.h"
#include "support/temp_folder.h"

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

// Every PIL.K a run leaves reads back: its records (and any bytes that are
// none) give the file again, each record under the header its fields give;
// a file PILK began has no bytes outside its records.
inline void ExpectRecordsReadBack(const std::string& file) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  const pilk::RecoveryFileContents contents = pilk::ParseRecoveryFile(bytes);
  std::string again;
  std::size_t stray = 0;
  for (const pilk::RecoveryRecord& r : contents.Records) {
    if (stray < contents.Stray.size() && contents.Stray[stray].Where.Offset < r.HeaderOffset) {
      again += file.substr(contents.Stray[stray].Where.Offset, contents.Stray[stray].Where.Length);
      ++stray;
    }
    again += pilk::RecordHeader(r) + file.substr(r.TextOffset, r.TextLength);
  }
  for (; stray < contents.Stray.size(); ++stray) {
    again += file.substr(contents.Stray[stray].Where.Offset, contents.Stray[stray].Where.Length);
  }
  EXPECT_EQ(again, file) << "PIL.K does not read back as its records";
  if (file.rfind("\x0A\x0D\x0A\x0D   *** PILK", 0) == 0) {
    EXPECT_TRUE(contents.Stray.empty()) << "PIL.K holds bytes outside its records";
  }
}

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
  ExpectRecordsReadBack(result.Recovery);
  return result;
}

}  // namespace testing_run
