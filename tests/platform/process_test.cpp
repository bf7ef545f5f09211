// The exit-handler chain and the three ways the program ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform_state.h"
#include "platform/process.h"
#include "platform/stop_requests.h"
#include "support/screen_rows.h"

namespace {

using pilk_test::Row;

// Runs small program bodies through RunProgram and checks the exit code, the order of the exit
// handlers and the text left on screen. Only one handler is registered at a time; a chain arises
// because a running handler registers the one it saved. RegisterAThenB sets this up: A goes in,
// its address is kept in g_savedByB, then B takes its place, so B runs first and A after it. The
// handlers take no arguments and so record their runs in the shared g_ran.
std::vector<std::string> g_ran;
FarProc g_savedByB;

void HandlerA() { g_ran.push_back("A"); }
// Chains itself in front of the handler registered before it, as the
// program's exit handler does.
void HandlerB() {
  g_ran.push_back("B");
  // Makes A the next to run. A registers nothing itself, so the chain ends there.
  SetExitHandler(g_savedByB);
}
void HandlerThatWrites() {
  g_ran.push_back("W");
  ConsoleWriteChar('w');
}

void RegisterAThenB() {
  SetExitHandler(CodeAddressOf(HandlerA));
  // Must come before B is registered. Read afterwards, it would give B's own address, and B would
  // go on registering itself.
  g_savedByB = GetExitHandler();
  SetExitHandler(CodeAddressOf(HandlerB));
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformReset();
    ConsoleOpen();
    // g_ran belongs to the test and not to the platform, so the reset does not empty it.
    g_ran.clear();
  }
};

TEST_F(ProcessTest, CodeAddressesAreStableDistinctAndNeverNull) {
  FarProc a = CodeAddressOf(HandlerA);
  FarProc b = CodeAddressOf(HandlerB);
  EXPECT_EQ(CodeAddressOf(HandlerA), a);
  EXPECT_NE(a, b);
  EXPECT_NE(a, FarProc{});
  EXPECT_NE(b, FarProc{});
  PlatformReset();
  // The reset leaves the address given out for B as it was.
  EXPECT_EQ(CodeAddressOf(HandlerB), b);
  EXPECT_EQ(GetExitHandler(), FarProc{});
}

TEST_F(ProcessTest, EveryEndRunsTheChainOnceLaterHandlerFirst) {
  struct Case {
    const char* Name;
    void (*End)();
    int Code;
  };
  const Case cases[] = {
      {"Halt(0)", [] { Halt(0); }, 0},
      {"Halt(7)", [] { Halt(7); }, 7},
      {"RunError(101)", [] { RunError(101); }, 101},
      {"BreakStop", [] { BreakStop(); }, 255},
      {"normal return", [] {}, 0},
  };
  for (const Case& c : cases) {
    PlatformReset();
    g_ran.clear();
    RegisterAThenB();
    EXPECT_EQ(RunProgram(c.End), c.Code) << c.Name;
    // Comparing the whole list catches a wrong order as well as a handler that ran twice.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"B", "A"})) << c.Name;
    EXPECT_EQ(GetExitHandler(), FarProc{}) << c.Name;
  }
}

TEST_F(ProcessTest, RunErrorReportsAtTheCursorAfterTheHandlers) {
  SetExitHandler(CodeAddressOf(HandlerThatWrites));
  ConsoleGotoXY(10, 5);
  EXPECT_EQ(RunProgram([] { RunError(5); }), 5);
  EXPECT_EQ(g_ran, std::vector<std::string>{"W"});
  // The handler's "w" at column 10, then the report from the cursor on.
  EXPECT_EQ(Row(5).substr(9, 17), "wRuntime error 5 ");
  // The report ends its own line, which takes the cursor from row 5 to the start of row 6.
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 6);
}

TEST_F(ProcessTest, RunErrorAtColumn1AddsNoBlankLine) {
  // A line end written before the report would push it down to row 25, and row 24 would stay
  // blank.
  ConsoleGotoXY(1, 24);
  EXPECT_EQ(RunProgram([] { RunError(101); }), 101);
  EXPECT_EQ(Row(24).substr(0, 18), "Runtime error 101 ");
  EXPECT_EQ(ConsoleWhereY(), 25);
}

TEST_F(ProcessTest, BreakStopWritesCaretCAndALineEnd) {
  ConsoleGotoXY(17, 9);
  EXPECT_EQ(RunProgram(BreakStop), 255);
  EXPECT_EQ(Row(9).substr(16, 3), "^C ");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 10);
}

TEST_F(ProcessTest, TerminationSignalEndsAtTheNextConsoleOperation) {
  RegisterAThenB();
  // The request is only noted here; the cursor move inside the run acts on it and gives 128 + 15 =
  // 143.
  pilk::RequestTermination(15);
  EXPECT_EQ(RunProgram([] { ConsoleGotoXY(1, 1); }), 128 + 15);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Row(1), std::string(80, ' '));  // nothing written
}

// A system call that a signal interrupts `interruptions` times before it
// succeeds; the first interruption comes with a termination request when
// one is set up, as the host's TERM handler leaves it.
int g_interruptions = 0;
int g_tries = 0;
int g_requestWithSignal = 0;
int InterruptedCall() {
  ++g_tries;
  // With three interruptions, tries 1 to 3 fail and the fourth returns 7.
  if (g_tries > g_interruptions) return 7;
  if (g_tries == 1 && g_requestWithSignal != 0) pilk::RequestTermination(g_requestWithSignal);
  // RetryInterrupted tells an interruption from other failures by errno, so it is set right before
  // the return.
  errno = EINTR;
  return -1;
}

TEST_F(ProcessTest, InterruptedCallsAreRetriedUntilTheyAnswer) {
  // The fixture does not reset these three, so each test using InterruptedCall sets them all.
  g_tries = 0;
  g_interruptions = 3;
  g_requestWithSignal = 0;
  EXPECT_EQ(pilk::RetryInterrupted(InterruptedCall), 7);
  EXPECT_EQ(g_tries, 4);
  // A failure other than an interruption is handed back at once.
  int tries = 0;
  EXPECT_EQ(pilk::RetryInterrupted([&] {
              ++tries;
              errno = ENOSPC;
              return -1;
            }),
            -1);
  EXPECT_EQ(tries, 1);
}

TEST_F(ProcessTest, TerminationRequestDuringARetryEndsTheRun) {
  RegisterAThenB();
  g_tries = 0;
  // Far more than needed: a retry loop that overlooked the request would show up as 1001 tries
  // instead of one.
  g_interruptions = 1000;
  g_requestWithSignal = 1;  // SIGHUP
  EXPECT_EQ(RunProgram([] { pilk::RetryInterrupted(InterruptedCall); }), 128 + 1);
  EXPECT_EQ(g_tries, 1) << "no try after the request";
  EXPECT_EQ(g_ran, (std::vector<std::string>{"B", "A"})) << "the exit handlers ran";
}

TEST_F(ProcessTest, HandlerMayRegisterANewOneWhichRunsNext) {
  // What a handler registers while it runs must outlast its return, or A would be lost here.
  SetExitHandler(CodeAddressOf([] {
    g_ran.push_back("first");
    SetExitHandler(CodeAddressOf(HandlerA));
  }));
  EXPECT_EQ(RunProgram([] { Halt(3); }), 3);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"first", "A"}));
}

TEST_F(ProcessTest, UnknownHandlerAddressIsDropped) {
  // No CodeAddressOf call gave out this address. The end skips it, keeps its exit code and leaves
  // no handler registered.
  SetExitHandler(FarProc{0x1234, 0x5678});
  EXPECT_EQ(RunProgram([] { Halt(1); }), 1);
  EXPECT_EQ(GetExitHandler(), FarProc{});
}

}  // namespace
