// A machine file that shrinks while PILK reads it: every read of the lost
// bytes throws MemoryReadError naming the file, and nothing dies of SIGBUS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "support/elf_core_builder.h"
#include "support/program_data.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

using namespace pilk_test;

constexpr std::size_t kImageBytes = 0x200000;

// 2 MB with 640 KB in the BIOS word.
Bytes Image() {
  Bytes b = Pattern(kImageBytes, 9);
  b[0x413] = 0x80;
  b[0x414] = 0x02;
  return b;
}

// The message a read of address throws, or "read" when it reads.
std::string ReadProblem(const pilk::PhysicalMemory& memory, std::uint64_t address, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  try {
    if (count == 1) {
      bytes[0] = memory.Read(address);
    } else {
      memory.ReadBlock(address, bytes.data(), count);
    }
  } catch (const pilk::MemoryReadError& e) {
    return e.what();
  }
  return "read";
}

void Truncate(const std::string& path, std::size_t size) {
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(MappedFileTest, ImagesThatShrinkWhileTheyAreReadThrowNamingTheFile) {
  pilk_test::TempFolder dir("shrink");
  CoreSpec core;
  core.Segs.push_back({1, 0, 0, Image(), 0});
  const std::vector<std::string> files = {dir.Write("guest.raw", Image()), dir.Write("guest.core", BuildCore(core))};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const pilk::MachineDesc machine = pilk::LoadMachine(path, kProgramDataBytes);
    const Bytes image = Image();
    Truncate(path, 0x100000);
    const std::string shrank = path + ": the image shrank while it was read";
    // Block reads and byte reads alike, again and again: the fault is caught
    // every time, not only the first.
    EXPECT_EQ(ReadProblem(*machine.Memory, 0x180000, 0x4000), shrank);
    EXPECT_EQ(ReadProblem(*machine.Memory, 0x1FF000, 1), shrank);
    EXPECT_EQ(ReadProblem(*machine.Memory, 0x120000, 0x100), shrank);
    // What the file still holds reads as before.
    EXPECT_EQ(machine.Memory->Read(0x9F000), image[0x9F000]);
  }
}

// In a run: the machine is installed, the image loses its extended memory,
// and the XMS pass's read throws out of the program instead of killing it.
TEST(MappedFileTest, ImageThatShrinksDuringARunEndsItWithAMemoryReadError) {
  pilk_test::WorkFolder folder;
  pilk_test::TempFolder dir("shrink");
  Bytes image = Image();
  const std::string phrase = "gooseberry bushes";
  std::copy(phrase.begin(), phrase.end(), image.begin() + 0x150000);
  const std::string path = dir.Write("guest.raw", image);
  const pilk::MachineDesc machine = pilk::LoadMachine(path, kProgramDataBytes);

  PlatformReset();
  pilk::InstallMachine(machine);
  Truncate(path, 0x110000);
  KeyboardSetScript("y");
  SetCommandTail(phrase);
  try {
    PilkProgram();
    ADD_FAILURE() << "the run ended without reading extended memory";
  } catch (const pilk::MemoryReadError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": the image shrank while it was read");
  } catch (const ProgramEnded& end) {
    ADD_FAILURE() << "the run ended with exit code " << end.ExitCode;
  }
}

// A SIGBUS that is no read of a mapped file still ends the process.
TEST(MappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
  pilk_test::TempFolder dir("shrink");
  const std::string path = dir.Write("guest.raw", Image());
  EXPECT_DEATH(
      {
        const auto memory = pilk::OpenRawImage(path);
        std::raise(SIGBUS);
      },
      "");
}

}  // namespace
