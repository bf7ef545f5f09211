// The host command line: host options at the front, PILK's words after
// them, and the host's errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "platform/machine.h"
#include "support/letters.h"
#include "support/pilk_binary.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

pilk::HostOptions Parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"pilk"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return pilk::ParseHostCommandLine(static_cast<int>(argv.size()), argv.data());
}

using Words = std::vector<std::string>;

TEST(HostCommandLine, OptionsOnlyAtTheFrontThenWords) {
  struct Case {
    Words Args;
    Words Want;
    std::optional<std::string> Keys;
    std::optional<std::string> Machine;
  };
  const Case cases[] = {
      {{}, {}, {}, {}},
      {{"hello", "world"}, {"hello", "world"}, {}, {}},
      {{"--", "--x"}, {"--x"}, {}, {}},
      {{"--keys", "{Enter}", "--", "--keys"}, {"--keys"}, "{Enter}", {}},
      {{"hello", "--keys", "x"}, {"hello", "--keys", "x"}, {}, {}},
      {{"--machine", "m.img", "a", "--", "b"}, {"a", "--", "b"}, {}, "m.img"},
      {{"--machine=m.img", "--keys=-y-", "w"}, {"w"}, "-y-", "m.img"},
      {{"--keys", "-n", "w"}, {"w"}, "-n", {}},  // a value may start with "-"
      {{"-", "x"}, {"-", "x"}, {}, {}},           // a lone "-" is a word
      {{"--keys", ""}, {}, "", {}},
      {{"--keys="}, {}, "", {}},
      {{"--keys=a=b", "--", "x"}, {"x"}, "a=b", {}},
  };
  for (const Case& c : cases) {
    pilk::HostOptions o = Parse(c.Args);
    std::string name;
    for (const std::string& a : c.Args) name += a + " ";
    EXPECT_EQ(o.Words, c.Want) << name;
    EXPECT_EQ(o.Keys, c.Keys) << name;
    EXPECT_EQ(o.Machine, c.Machine) << name;
  }
}

TEST(HostCommandLine, FlagsAndTheRestOfTheOptions) {
  pilk::HostOptions o = Parse({"--describe", "--screen", "s.txt", "--export-machine", "d"});
  EXPECT_TRUE(o.Describe);
  EXPECT_EQ(o.Screen, "s.txt");
  EXPECT_EQ(o.ExportDir, "d");
  EXPECT_TRUE(Parse({"--version"}).Version);
  pilk::HostOptions help = Parse({"--help"});
  EXPECT_TRUE(help.Help);
  EXPECT_NE(help.HelpText.find("--machine"), std::string::npos);
  EXPECT_NE(help.HelpText.find("pilk -- --x"), std::string::npos);
}

TEST(HostCommandLine, HostErrors) {
  struct Case {
    Words Args;
    const char* Says;
  };
  const Case cases[] = {
      {{"--x"}, "pilk -- --x"},
      {{"-5", "apples"}, "pilk -- -5"},
      {{"--keys"}, "--keys"},
      {{"--keys", "a", "--keys", "b"}, "--keys"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.Args);
      ADD_FAILURE() << c.Args[0] << " accepted";
    } catch (const pilk::HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
}

TEST(HostCommandLine, WordsBecomeCodePage437JoinedByBlanks) {
  EXPECT_EQ(pilk::CommandTailOf({"hello", "world"}), "hello world");
  EXPECT_EQ(pilk::CommandTailOf({"Gr\xC3\xBC\xC3\x9F" "e", "\xFF"}), "Gr\x81\xE1" "e \xFF");
  EXPECT_EQ(pilk::CommandTailOf({}), "");
  try {
    pilk::CommandTailOf({"ok", "5\xE2\x82\xAC"});
    ADD_FAILURE() << "euro sign accepted";
  } catch (const pilk::HostError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("\xE2\x82\xAC"), std::string::npos) << m;
    EXPECT_NE(m.find("U+20AC"), std::string::npos) << m;
  }
}

// --- The pilk binary ------------------------------------------------------------

using pilk_test::Outcome;

class PilkBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 640 KB machine with a letter in it.
    std::string image(0x100000, '\0');
    image[0x413] = static_cast<char>(0x80);
    image[0x414] = 0x02;
    const std::string& letter = pilk_test::kGardenLetter;
    for (int i = 0; i < 4; ++i) image.replace(0x30000 + i * letter.size(), letter.size(), letter);
    std::ofstream(dir_ / "m.img", std::ios::binary) << image;
  }

  // Runs pilk in the test's directory with stdin from /dev/null or the file input.
  Outcome Pilk(const std::string& args, const std::string& input = "/dev/null") {
    return pilk_test::RunPilkShell(dir_, args, input);
  }
  const pilk_test::TempFolder folder_{"host"};
  const fs::path& dir_ = folder_.Path();
};

TEST_F(PilkBinary, UnknownOptionIsOneLineOnStderrWithExitCode2) {
  Outcome r = Pilk("--frobnicate roses");
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err.rfind("pilk: ", 0), 0u) << r.Err;
  EXPECT_NE(r.Err.find("pilk -- --frobnicate"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
}

TEST_F(PilkBinary, HostErrorsComeBeforeTheRun) {
  const char* cases[] = {
      "--machine absent.img roses",
      "--machine m.img --keys '{Nope}' roses",
      "--machine m.img --screen no/such/dir/s.txt roses",
      "--machine m.img '\xE2\x82\xAC'",
  };
  for (const char* args : cases) {
    Outcome r = Pilk(args);
    EXPECT_EQ(r.Code, 2) << args;
    EXPECT_EQ(r.Err.rfind("pilk: ", 0), 0u) << args << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << args << ": the run started";
  }
}

TEST_F(PilkBinary, VersionAndHelp) {
  Outcome v = Pilk("--version");
  EXPECT_EQ(v.Code, 0);
  EXPECT_EQ(v.Out, "PILK 3.2\n");
  Outcome h = Pilk("--help");
  EXPECT_EQ(h.Code, 0);
  EXPECT_NE(h.Out.find("--keys"), std::string::npos);
}

TEST_F(PilkBinary, ScreenFileIsWrittenAtTheEnd) {
  Outcome r = Pilk("--machine m.img --keys '{Enter}' --screen s.txt");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  std::string s = folder_.Read("s.txt");
  std::size_t lines = 0;
  for (char c : s) lines += c == '\n';
  EXPECT_EQ(lines, 51u);
  EXPECT_NE(s.find("PILK V3.2"), std::string::npos);
  EXPECT_NE(s.find("\ncursor 1 24 shown\n"), std::string::npos) << s;
}

TEST_F(PilkBinary, WithoutScreenFileTheTextLinesArePrinted) {
  Outcome r = Pilk("--machine m.img --keys '{Enter}'");
  EXPECT_EQ(r.Code, 0) << r.Err;
  std::size_t lines = 0;
  for (char c : r.Out) lines += c == '\n';
  EXPECT_EQ(lines, 25u);
  EXPECT_NE(r.Out.find(" Text not found "), std::string::npos) << r.Out;
}

TEST_F(PilkBinary, OptionLikeWordAfterDashDashIsThePhrase) {
  Outcome r = Pilk("--machine m.img --keys '' --screen s.txt -- --keys");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(folder_.Read("s.txt").find("║ --keys "), std::string::npos);
}

TEST_F(PilkBinary, UsedUpScriptIsTheBreakKey) {
  Outcome r = Pilk("--machine m.img --keys 'ab' --screen s.txt");
  EXPECT_EQ(r.Code, 255);
  EXPECT_NE(folder_.Read("s.txt").find("ab^C"), std::string::npos);
}

TEST_F(PilkBinary, PipedStandardInputGivesPlainKeys) {
  std::ofstream(dir_ / "keys.txt", std::ios::binary) << "apple trees\r\nn";
  Outcome r = Pilk("--machine m.img --screen s.txt", "keys.txt");
  ASSERT_TRUE(r.Exited);
  std::string s = folder_.Read("s.txt");
  EXPECT_NE(s.find("║ apple trees "), std::string::npos) << s;
  // The first hit is refused with n; the next one waits, and the input has ended.
  EXPECT_EQ(r.Code, 255) << s;
}

}  // namespace

namespace {

TEST_F(PilkBinary, PipedCharacterWithoutCodePage437FormIsAnError) {
  std::ofstream(dir_ / "keys.txt", std::ios::binary) << "ab\xE2\x82\xAC\r\n";
  Outcome r = Pilk("--machine m.img --screen s.txt", "keys.txt");
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.Code, 2);
  std::string err = r.Err;
  EXPECT_EQ(err.rfind("pilk: ", 0), 0u) << err;
  EXPECT_NE(err.find("U+20AC"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST_F(PilkBinary, MachineFilesAreNeverWritten) {
  const auto size = fs::file_size(dir_ / "m.img");
  Outcome screenOverImage = Pilk("--machine m.img --keys n --screen m.img roses");
  EXPECT_EQ(screenOverImage.Code, 2);
  EXPECT_NE(screenOverImage.Err.find("m.img"), std::string::npos) << screenOverImage.Err;
  EXPECT_EQ(fs::file_size(dir_ / "m.img"), size);
  fs::copy_file(dir_ / "m.img", dir_ / "PIL.K");
  Outcome imageIsRecoveryFile = Pilk("--machine PIL.K --keys y roses");
  EXPECT_EQ(imageIsRecoveryFile.Code, 2);
  EXPECT_EQ(imageIsRecoveryFile.Err.rfind("pilk: PIL.K", 0), 0u) << imageIsRecoveryFile.Err;
  EXPECT_EQ(fs::file_size(dir_ / "PIL.K"), size);
}

}  // namespace
