// Inputs that are not what they claim to be are refused with a message that
// names the file and the problem, and nothing hangs on them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machines/machines.h"
#include "platform/machine.h"
#include "program/state/data_segment.h"
#include "support/load_refusal.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/test_machine.h"

namespace {

using pilk_test::Refusal;

TEST(InputRefusals, NamedFilesThatHoldNoMachine) {
  pilk_test::WorkFolder folder;
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  {
    std::ofstream("tiny.elf", std::ios::binary) << "\x7f"
                                                   "ELF";
  }
  { std::ofstream("short.bin", std::ios::binary) << std::string(256, '\0'); }
  {
    std::ofstream("short.json")
        << R"({"format": 1, "image": "short.bin", "a20_enabled": false, "xms": null, "ems": null})";
  }
  { std::ofstream("pipe.json") << R"({"format": 1, "image": "pipe", "a20_enabled": false, "xms": null, "ems": null})"; }
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"pipe", "pipe: not a memory image (not a regular file)"},
      {"pipe.json", "pipe.json: image: pipe: not a memory image (not a regular file)"},
      {"tiny.elf", "tiny.elf: too short for an ELF header (4 bytes)"},
      {"short.json",
       "short.json: the image is too short to hold the BIOS memory size at 0040:0013 (256 bytes); give bios_memory_kb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.path).rfind(c.message, 0), 0u) << c.path << ": " << Refusal(c.path);
}

// A snapshot's block may not take the numbers above which the driver hands
// out PILK's reservation.
TEST(InputRefusals, BlockHandleWithNoRoomAboveIt) {
  pilk::MachineDesc m = testing_machine::LowOnlyMachine(testing_machine::BlankImage(0x140000));
  m.XmsPresent = true;
  m.XmsBlocks = {{0xFFFF, 0x110000, 64, 0, "cache"}};
  m.ExtendedStart = 0x110000;
  m.ExtendedEnd = 0x140000;
  try {
    pilk::ValidateMachine(m, "m.json", kProgramDataBytes);
    ADD_FAILURE() << "accepted";
  } catch (const pilk::HostError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("m.json: xms.blocks[0] (handle 65535): leaves the XMS driver", 0), 0u)
        << e.what();
  }
}

}  // namespace
