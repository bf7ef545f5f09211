// What a run must never do, whatever the command line, the files or the
// signals: lose a record of PIL.K, leave a failure unreported, or end when
// the user asked it not to. Each test runs the pilk binary in a folder of
// its own that holds a machine with a letter and a PIL.K of earlier records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kEarlierRecords = "\n\r\n\r   *** an earlier record ***   \n\r\n\rDear Ann, the roses\n";

struct Outcome {
  int Code = -1;
  std::string Out;
  std::string Err;
};

class RunSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pilk-safety-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A 640 KB machine with a letter in it.
    std::string image(0x100000, '\0');
    image[0x413] = static_cast<char>(0x80);
    image[0x414] = 0x02;
    const std::string letter =
        "Dear Ann, the garden is full of roses this year and the apple trees are heavy with fruit. ";
    for (int i = 0; i < 4; ++i) image.replace(0x30000 + i * letter.size(), letter.size(), letter);
    Write("m.img", image);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs pilk in the test's folder through bash: args as bash reads them
  // ($'...' for bytes), standard input from /dev/null, standard output and
  // standard error to files unless the redirections say otherwise.
  Outcome Pilk(const std::string& args, const std::string& redirections = ">out.txt 2>err.txt") {
    std::error_code ec;
    fs::remove(dir_ / "out.txt", ec);
    fs::remove(dir_ / "err.txt", ec);
    Write("run.sh", "cd '" + dir_.string() + "' && '" PILK_BINARY "' " + args + " </dev/null " + redirections + "\n");
    const std::string cmd = "bash '" + (dir_ / "run.sh").string() + "'";
    Outcome r;
    int status = std::system(cmd.c_str());
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = Read("out.txt");
    r.Err = Read("err.txt");
    return r;
  }

  // pilk started in the test's folder with its standard input a pipe that
  // the test writes keys into, the signals listed ignored from the start.
  struct Started {
    pid_t Pid = -1;
    int Keys = -1;  // the pipe's end the test writes
  };
  Started Start(const std::vector<std::string>& args, const std::vector<int>& ignored = {}) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    std::vector<std::string> all{PILK_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
    Started s;
    s.Pid = ::fork();
    if (s.Pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (::chdir(dir_.c_str()) != 0) ::_exit(120);
      ::dup2(pipeEnds[0], STDIN_FILENO);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, STDOUT_FILENO);
      ::dup2(e, STDERR_FILENO);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signal : ignored) std::signal(signal, SIG_IGN);
      ::execv(argv[0], argv.data());
      ::_exit(121);
    }
    ::close(pipeEnds[0]);
    s.Keys = pipeEnds[1];
    return s;
  }
  // Waits until pilk waits for a key: it is blocked reading its standard
  // input (the read system call on descriptor 0). False when it ended first.
  static bool WaitUntilWaitingForAKey(pid_t pid) {
    const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int tries = 0; tries < 6000; ++tries) {
      std::ifstream state(stat);
      std::string line;
      std::getline(state, line);
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0) return false;
      std::ifstream in(syscall);
      std::string number, fd;
      if (in >> number >> fd && number == "0" && fd == "0x0") return true;
      ::usleep(5000);
    }
    return false;
  }
  static void Type(const Started& s, const std::string& keys) {
    ASSERT_EQ(::write(s.Keys, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Closes the keys' pipe and waits for the end: the exit code, or 128 plus
  // the signal that ended pilk.
  static int End(Started& s) {
    ::close(s.Keys);
    int status = 0;
    while (::waitpid(s.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path dir_;
};

// --- The screen file is never PIL.K ---------------------------------------------

TEST_F(RunSafety, ScreenFileThatIsOrWillBePilKIsRefusedBeforeTheRun) {
  struct Case {
    const char* Name;
    bool RecordsBefore;  // PIL.K holds earlier records
    void (*Prepare)(const fs::path& dir);
    const char* Screen;
  };
  const Case cases[] = {
      {"PIL.K itself", true, nullptr, "PIL.K"},
      {"PIL.K by another path", true, nullptr, "../$(basename \"$PWD\")/./PIL.K"},
      {"a symbolic link to PIL.K", true, [](const fs::path& d) { fs::create_symlink("PIL.K", d / "s.txt"); }, "s.txt"},
      {"a hard link to PIL.K", true, [](const fs::path& d) { fs::create_hard_link(d / "PIL.K", d / "s.txt"); },
       "s.txt"},
      {"PIL.K not yet there", false, nullptr, "PIL.K"},
      {"./PIL.K not yet there", false, nullptr, "./PIL.K"},
      {"a link to PIL.K not yet there", false, [](const fs::path& d) { fs::create_symlink("PIL.K", d / "s.txt"); },
       "s.txt"},
      {"a link to a link to PIL.K not yet there", false,
       [](const fs::path& d) {
         fs::create_symlink("PIL.K", d / "t.txt");
         fs::create_symlink(d / "t.txt", d / "s.txt");
       },
       "s.txt"},
      {"a link to the folder, then PIL.K", false,
       [](const fs::path& d) { fs::create_directory_symlink(d, d / "here"); }, "here/PIL.K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* name : {"PIL.K", "s.txt", "t.txt", "here"}) fs::remove(dir_ / name);
    if (c.RecordsBefore) Write("PIL.K", kEarlierRecords);
    if (c.Prepare != nullptr) c.Prepare(dir_);
    Outcome r = Pilk("--machine m.img --keys y --screen \"" + std::string(c.Screen) + "\" roses");
    EXPECT_EQ(r.Code, 2) << r.Err;
    EXPECT_EQ(r.Err.rfind("pilk: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find("is the recovery file PIL.K"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "") << "the run started";
    if (c.RecordsBefore) {
      EXPECT_EQ(Read("PIL.K"), kEarlierRecords);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "PIL.K"));
    }
  }
}

TEST_F(RunSafety, ScreenFileBesidePilKIsWrittenAndTheRecordAppended) {
  Write("PIL.K", kEarlierRecords);
  fs::create_symlink("PIL.K.txt", dir_ / "s.txt");  // a link to a file of a similar name
  Outcome r = Pilk("--machine m.img --keys y --screen s.txt roses");
  EXPECT_EQ(r.Code, 0) << r.Err;
  const std::string records = Read("PIL.K");
  EXPECT_EQ(records.rfind(kEarlierRecords, 0), 0u) << "the earlier records changed";
  EXPECT_NE(records.find("full of roses", std::string(kEarlierRecords).size()), std::string::npos) << records;
  EXPECT_NE(Read("PIL.K.txt").find("PILK V3.2"), std::string::npos);
}

// --- What goes to standard output is written, or the run says it was not --------

TEST_F(RunSafety, FailedWriteToStandardOutputIsAHostError) {
  const char* commands[] = {"--describe", "--describe --machine m.img", "--help", "--version",
                            "--export-machine exported"};
  const char* outputs[] = {">/dev/full", ">&-"};
  for (const char* command : commands) {
    for (const char* output : outputs) {
      SCOPED_TRACE(std::string(command) + " " + output);
      fs::remove_all(dir_ / "exported");
      Outcome r = Pilk(command, std::string(output) + " 2>err.txt");
      EXPECT_EQ(r.Code, 2);
      EXPECT_EQ(r.Err.rfind("pilk: standard output: cannot write: ", 0), 0u) << r.Err;
      EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line: " << r.Err;
    }
  }
}

TEST_F(RunSafety, WrittenStandardOutputEndsWithZero) {
  for (const char* command : {"--describe --machine m.img", "--help", "--version", "--export-machine exported"}) {
    SCOPED_TRACE(command);
    fs::remove_all(dir_ / "exported");
    Outcome r = Pilk(command);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out, "");
    EXPECT_EQ(r.Err, "");
  }
}

// With standard output closed, no file of the run takes its number: the
// screen file and PIL.K get only what is theirs, and the screen that a
// headless run prints is reported as not written.
TEST_F(RunSafety, ClosedStandardOutputReceivesNothingOfTheRun) {
  // A screen's frames are UTF-8 box glyphs, which no record holds.
  const std::string frame = "\xE2\x95\x90";
  Write("PIL.K", kEarlierRecords);
  Outcome withScreen = Pilk("--machine m.img --keys y --screen s.txt roses", ">&- 2>err.txt");
  EXPECT_EQ(withScreen.Code, 0) << withScreen.Err;
  std::string records = Read("PIL.K");
  EXPECT_EQ(records.rfind(kEarlierRecords, 0), 0u);
  EXPECT_NE(records.find("full of roses"), std::string::npos);
  EXPECT_EQ(records.find(frame), std::string::npos) << "the screen went into PIL.K";
  EXPECT_NE(Read("s.txt").find("\ncursor "), std::string::npos);

  Outcome printed = Pilk("--machine m.img --keys y roses", ">&- 2>err.txt");
  EXPECT_EQ(printed.Code, 2);
  EXPECT_EQ(printed.Err.rfind("pilk: cannot write the screen to standard output: ", 0), 0u) << printed.Err;
  records = Read("PIL.K");
  EXPECT_EQ(records.rfind(kEarlierRecords, 0), 0u);
  EXPECT_EQ(records.find(frame), std::string::npos) << "the screen went into PIL.K";
}

// --- A signal ignored at start stays ignored ------------------------------------

TEST_F(RunSafety, SignalIgnoredAtStartDoesNotEndTheRun) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "finds the waiting read by the x86-64 system call number";
#endif
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Write("PIL.K", kEarlierRecords);
    Started pilk = Start({"--machine", "m.img", "--screen", "s.txt", "roses"}, {signal});
    ASSERT_TRUE(WaitUntilWaitingForAKey(pilk.Pid)) << Read("err.txt");
    ::kill(pilk.Pid, signal);  // at the question on the first hit
    Type(pilk, "y");
    EXPECT_EQ(End(pilk), 0) << Read("err.txt");
    const std::string records = Read("PIL.K");
    EXPECT_EQ(records.rfind(kEarlierRecords, 0), 0u);
    EXPECT_NE(records.find("full of roses", std::string(kEarlierRecords).size()), std::string::npos);
  }
}

// The same signals not ignored still end the run, with the records kept.
TEST_F(RunSafety, SignalNotIgnoredStillEndsTheRun) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "finds the waiting read by the x86-64 system call number";
#endif
  struct Case {
    int Signal;
    int Code;
  };
  for (const Case c : {Case{SIGHUP, 129}, Case{SIGINT, 255}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(strsignal(c.Signal));
    Write("PIL.K", kEarlierRecords);
    Started pilk = Start({"--machine", "m.img", "--screen", "s.txt", "roses"});
    ASSERT_TRUE(WaitUntilWaitingForAKey(pilk.Pid)) << Read("err.txt");
    ::kill(pilk.Pid, c.Signal);
    EXPECT_EQ(End(pilk), c.Code) << Read("err.txt");
    EXPECT_EQ(Read("PIL.K"), kEarlierRecords);
  }
}

// --- An image that shrinks under the run ends it as a host error -----------------

TEST_F(RunSafety, ImageThatShrinksWhileSearchedIsAHostErrorAndPilKKeepsItsRecords) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "finds the waiting read by the x86-64 system call number";
#endif
  // The machine with 1 MB of extended memory (XMS) after its first megabyte.
  std::string image = Read("m.img");
  image.resize(0x210000, '\0');
  Write("xms.img", image);
  Write("PIL.K", kEarlierRecords);
  Started pilk = Start({"--machine", "xms.img", "--screen", "s.txt", "roses"});
  ASSERT_TRUE(WaitUntilWaitingForAKey(pilk.Pid)) << Read("err.txt");
  // At the question on the first hit, in conventional memory, the image is
  // cut to its first megabyte; the answers go on to search the extended
  // memory that is no longer there.
  fs::resize_file(dir_ / "xms.img", 0x100000);
  Type(pilk, "nnnnnnnn");
  EXPECT_EQ(End(pilk), 2);
  const std::string err = Read("err.txt");
  EXPECT_EQ(err, "pilk: xms.img: the image shrank while it was read\n");
  EXPECT_EQ(Read("PIL.K"), kEarlierRecords);
  // The screen file is still written, with the screen as the run left it.
  EXPECT_NE(Read("s.txt").find("\ncursor "), std::string::npos) << Read("s.txt");
}

// --- No byte of a name, an option or a key reaches the terminal raw ---------------

// Every host message that echoes what it was given shows control characters
// (and bytes that are no UTF-8) as \xNN: the only control character left on
// standard error is each message's line end.
TEST_F(RunSafety, MessagesShowTheBytesTheyEchoSafely) {
  struct Case {
    const char* Name;
    std::string Args;   // for the shell: $'...' holds the bytes
    std::string Shown;  // the escaped bytes the message must hold
  };
  const Case cases[] = {
      {"an unknown option", R"($'--\e]0;owned\a')", R"(\x1B]0;owned\x07)"},
      {"a missing machine file", R"(--machine $'\e[2J.img' roses)", R"(\x1B[2J.img)"},
      {"a screen file that cannot be written", R"(--machine m.img --keys n --screen $'no/\e[31m/s.txt' roses)",
       R"(\x1B[31m)"},
      {"a screen file that is the image", R"(--machine m.img --keys n --screen $'./\e[1m/../m.img' roses)",
       R"(\x1B[1m)"},
      {"an unknown key in a key script", R"(--machine m.img --keys $'{\e[5m}' roses)", R"({\x1B[5m})"},
      {"a C1 control in a key script", R"(--machine m.img --keys $'\xc2\x9b2J' roses)", R"(\xC2\x9B)"},
      {"a word with a C1 control", R"(--machine m.img $'\xc2\x9b2J')", R"(\xC2\x9B2J)"},
      // Printable characters stay as they are.
      {"a printable character without a code page 437 form", R"(--machine m.img --keys $'\u20ac' roses)",
       "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome r = Pilk(c.Args);
    EXPECT_EQ(r.Code, 2) << r.Err;
    EXPECT_EQ(r.Err.rfind("pilk: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(c.Shown), std::string::npos) << r.Err;
    for (std::size_t i = 0; i < r.Err.size(); ++i) {
      const auto byte = static_cast<unsigned char>(r.Err[i]);
      const bool c1 = byte == 0xC2 && i + 1 < r.Err.size() && static_cast<unsigned char>(r.Err[i + 1]) < 0xA0;
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
        ADD_FAILURE() << "a raw control byte " << static_cast<int>(byte) << " at " << i << " in: " << r.Err;
        break;
      }
    }
  }
}

}  // namespace
