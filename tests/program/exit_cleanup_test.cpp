// ExitCleanup runs once at every end, and the handler registered before it
// runs after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "host/script_keys.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process.h"
#include "platform/video.h"
#include "program/driver/startup.h"
#include "support/full_disk.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/test_machine.h"

namespace {

int earlierHandlerRuns = 0;
bool cursorShownWhenEarlierHandlerRan = false;

void EarlierHandler() {
  ++earlierHandlerRuns;
  cursorShownWhenEarlierHandlerRan = (VideoReadCursor(0).StartLine & 0x20) == 0;
}

struct EndCase {
  const char* name;
  std::string keys;
  bool fullDisk;
  int exitCode;
};

// The case's name in test listings, in place of its raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ExitCleanupEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ExitCleanupEnds, RunOnceBeforeTheEarlierHandler) {
  const auto& c = GetParam();
  pilk_test::WorkFolder folder;
  std::optional<testing_disk::FullDisk> disk;
  if (c.fullDisk) disk.emplace();
  std::vector<std::uint8_t> image(0x30000, 0x04);
  image[0x413] = 128;
  image[0x414] = 0;
  testing_machine::Put(image, 0x9000, std::string(200, 'w') + " lighthouse " + std::string(200, 'w'));
  PlatformReset();
  pilk::InstallMachine(testing_machine::LowOnlyMachine(image));
  KeyboardSetScript(c.keys);
  SetCommandTail("lighthouse");
  earlierHandlerRuns = 0;
  cursorShownWhenEarlierHandlerRan = false;
  SetExitHandler(CodeAddressOf(EarlierHandler));
  int code = -1;
  try {
    PilkProgram();
  } catch (const ProgramEnded& end) {
    code = end.ExitCode;
  }
  disk.reset();
  EXPECT_EQ(code, c.exitCode);
  EXPECT_EQ(earlierHandlerRuns, 1);
  // ExitCleanup ran first and restored the cursor's shape (the search hid it).
  EXPECT_TRUE(cursorShownWhenEarlierHandlerRan);
  EXPECT_EQ(GetExitHandler(), FarProc{});
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitCleanupEnds,
                         ::testing::Values(EndCase{"Normal", "n", false, 0}, EndCase{"RuntimeError", "y", true, 101},
                                           EndCase{"BreakKey", "{Break}", false, 255},
                                           EndCase{"ScriptUsedUp", "", false, 255}),
                         [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

}  // namespace
