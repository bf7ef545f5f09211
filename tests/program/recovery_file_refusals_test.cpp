// A PIL.K that is no regular file, met by the pilk binary run headless: the
// save refuses it with Runtime error 5 at once instead of waiting in open()
// for a reader that never comes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/letters.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// A 640 KB machine with a letter in conventional memory.
void WriteLetterImage(const fs::path& path) {
  std::string image(0x100000, '\0');
  image[0x413] = static_cast<char>(0x80);
  image[0x414] = 0x02;
  const std::string letter = pilk_test::kGardenLetter;
  for (int i = 0; i < 4; ++i) image.replace(0x30000 + i * letter.size(), letter.size(), letter);
  std::ofstream(path, std::ios::binary) << image;
}

TEST(RecoveryFileRefusals, FifoNamedPilKIsRuntimeError5AndNoWait) {
  const pilk_test::WorkFolder folder;
  WriteLetterImage(folder.Path() / "m.img");
  ASSERT_EQ(::mkfifo((folder.Path() / "PIL.K").c_str(), 0644), 0);
  // The hit is accepted, so the save opens PIL.K. A run that waited in the
  // open would be killed by the guard (exit 137), not end by itself.
  const std::string command = "timeout -s KILL 120 '" PILK_BINARY
                              "' --machine m.img --keys y --screen s.txt roses"
                              " </dev/null >out.txt 2>err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 137) << "waited for a reader of the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), 5) << pilk_test::ReadFile("err.txt");
  const std::string screen = pilk_test::ReadFile("s.txt");
  EXPECT_NE(screen.find("Runtime error 5"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Recovered text put in file PIL.K"), std::string::npos) << screen;
  EXPECT_TRUE(fs::is_fifo(folder.Path() / "PIL.K")) << "left as it was";
}

}  // namespace
