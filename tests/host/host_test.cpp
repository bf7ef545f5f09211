// The host command line: host options at the front, PILK's words after
// them, and the host's errors.
#include <sys/stat.h>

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
      {{"--", "hello", "--keys", "x"}, {"hello", "--keys", "x"}, {}, {}},
      {{"hello", "--kee", "x"}, {"hello", "--kee", "x"}, {}, {}},  // no host option: a word
      {{"--machine", "m.img", "a", "--", "b"}, {"a", "--", "b"}, {}, "m.img"},
      {{"--machine=m.img", "--keys=-y-", "w"}, {"w"}, "-y-", "m.img"},
      {{"--keys", "-n", "w"}, {"w"}, "-n", {}},  // a value may start with "-"
      {{"-", "x"}, {"-", "x"}, {}, {}},          // a lone "-" is a word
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
      {{"--help=foo"}, "--help takes no value (--help=foo)"},
      {{"-h=1"}, "-h takes no value"},
      {{"--describe=false"}, "--describe takes no value"},
      {{"--describe", "gooseberry", "bushes"},
       "--describe searches nothing, so it takes no words: \"gooseberry bushes\""},
      {{"--version", "x"}, "--version searches nothing, so it takes no words: \"x\""},
      {{"--export-machine", "d", "--", "x"}, "--export-machine searches nothing, so it takes no words"},
      {{"--machine", "m.img", "--describe", "x"}, "leave out --describe"},
      {{"--records", "copy.K", "roses"}, "--records searches nothing, so it takes no words: \"roses\""},
      {{"--record-text", "2", "roses"}, "--record-text searches nothing, so it takes no words"},
      // A host option among the words: it goes first, or after -- it is a word.
      {{"blue", "heron", "--machine", "M.JSN"},
       "\"--machine\" comes after the phrase's first word, where it would be searched for: host options go before "
       "the words (pilk --machine M.JSN blue heron); to search for it, put -- before the words (pilk -- blue heron "
       "--machine M.JSN)"},
      {{"--list-hits", "blue", "--machine=M.JSN"}, "(pilk --list-hits --machine=M.JSN blue)"},
      {{"blue", "--describe"}, "(pilk --describe blue)"},
      {{"blue", "-h"}, "\"-h\" comes after the phrase's first word"},
      {{"a", "--capture-qemu", "S", "F"}, "(pilk --capture-qemu S F a)"},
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

// The help: one usage line, every line within 80 columns, every option, the
// exit codes, and where the manual and the documents are.
TEST(HostCommandLine, VersionAlsoAsDashV) {
  EXPECT_TRUE(Parse({"-V"}).Version);
  EXPECT_TRUE(Parse({"--version"}).Version);
}

TEST(HostCommandLine, HelpFitsEightyColumnsAndNamesTheExitCodes) {
  const std::string help = Parse({"--help"}).HelpText;
  std::size_t start = 0, usages = 0, lines = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the help ends without a line end";
    const std::string line = help.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    usages += line.find("Usage:") != std::string::npos;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(usages, 1u) << help;
  EXPECT_GT(lines, 20u);
  EXPECT_EQ(help.rfind("Usage: pilk [HOST OPTION]... [--] [WORD]...\n", 0), 0u) << help;
  for (const char* option : {"--machine PATH", "--keys SCRIPT", "--screen FILE", "--describe", "--export-machine DIR",
                             "-h, --help", "-V, --version"})
    EXPECT_NE(help.find("\n  " + std::string(option) + " "), std::string::npos) << option;
  for (const char* code : {"0", "1", "2", "5", "101", "129", "143", "255"})
    EXPECT_NE(help.find("\n  " + std::string(code) + " "), std::string::npos) << "exit code " << code;
  EXPECT_NE(help.find("man pilk"), std::string::npos);
  EXPECT_NE(help.find("README.md and docs/"), std::string::npos);
}

TEST(HostCommandLine, WordsBecomeCodePage437JoinedByBlanks) {
  EXPECT_EQ(pilk::CommandTailOf({"hello", "world"}), "hello world");
  EXPECT_EQ(pilk::CommandTailOf({"Gr\xC3\xBC\xC3\x9F"
                                 "e",
                                 "\xFF"}),
            "Gr\x81\xE1"
            "e \xFF");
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
  EXPECT_EQ(h.Out, pilk::ParseHostCommandLine(2, std::vector<const char*>{"pilk", "--help"}.data()).HelpText);
  Outcome refused = Pilk("--help=foo");
  EXPECT_EQ(refused.Code, 2);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "pilk: --help takes no value (--help=foo)\n");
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

// A run-time error keeps the PC's report on the screen and its exit code;
// its reason follows on standard error in the host's form.
TEST_F(PilkBinary, RunTimeErrorsGiveTheirReasonOnStandardError) {
  struct Case {
    const char* Name;
    void (*Make)(const fs::path&);
    int Code;
    const char* Err;
  };
  const Case cases[] = {
      {"PIL.K a folder", [](const fs::path& p) { fs::create_directory(p); }, 5,
       "pilk: PIL.K: cannot open: Is a directory (Runtime error 5)\n"},
      {"PIL.K a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 5,
       "pilk: PIL.K: cannot open: not a regular file (Runtime error 5)\n"},
      {"PIL.K on a full disk", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }, 101,
       "pilk: PIL.K: cannot write: No space left on device (Runtime error 101)\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "PIL.K");
    c.Make(dir_ / "PIL.K");
    Outcome r = Pilk("--machine m.img --keys y --screen s.txt roses");
    EXPECT_EQ(r.Code, c.Code) << c.Name;
    EXPECT_EQ(r.Err, c.Err) << c.Name;
    EXPECT_NE(folder_.Read("s.txt").find("Runtime error " + std::to_string(c.Code)), std::string::npos) << c.Name;
  }
}

TEST_F(PilkBinary, OtherEndsGiveNoRunTimeErrorReason) {
  // PIL.K is absent: opening it fails before it is created, the text is
  // saved and the run ends with its closing message.
  Outcome saved = Pilk("--machine m.img --keys y --screen s.txt roses");
  EXPECT_EQ(saved.Code, 0);
  EXPECT_EQ(saved.Err, "");
  EXPECT_NE(folder_.Read("PIL.K").find("Dear Ann"), std::string::npos);
  // The break key, after a failed open.
  fs::remove(dir_ / "PIL.K");
  Outcome broken = Pilk("--machine m.img --keys 'y{Ahead}{Break}' --screen s.txt roses");
  EXPECT_EQ(broken.Code, 255);
  EXPECT_EQ(broken.Err, "");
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

TEST_F(PilkBinary, PipedCharacterWithoutCodePage437FormIsDropped) {
  std::ofstream(dir_ / "keys.txt", std::ios::binary) << "apple\xE2\x82\xAC trees\r\nn";
  Outcome r = Pilk("--machine m.img --screen s.txt", "keys.txt");
  ASSERT_TRUE(r.Exited);
  std::string s = folder_.Read("s.txt");
  // The euro sign is dropped and the run goes on, as with plain keys.
  EXPECT_NE(s.find("║ apple trees "), std::string::npos) << s;
  EXPECT_EQ(r.Code, 255) << s;
  EXPECT_EQ(r.Err, "");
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
