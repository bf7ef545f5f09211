// Single keys, the break key and the console's buffered line input, with
// the keyboard given as a key script.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/script_keys.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process.h"
#include "platform/stop_requests.h"
#include "support/program_end.h"
#include "support/screen_rows.h"

namespace {

using pilk::Key;
using pilk_test::EndCode;
using pilk_test::Row;
namespace keys = pilk::keys;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformReset();
    ConsoleOpen();
  }
};

TEST_F(KeyboardTest, ExtendedKeyComesAsZeroThenScanCode) {
  KeyboardSetScript("{F1}{Del}q");
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_TRUE(ConsoleKeyPressed());  // its second byte waits
  EXPECT_EQ(ConsoleReadKey(), 0x3B);
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_EQ(ConsoleReadKey(), 0x53);
  EXPECT_EQ(ConsoleReadKey(), 'q');
}

TEST_F(KeyboardTest, BreakKeyActsAtTheNextWrite) {
  KeyboardSetScript("y{Ahead}{Break}");
  EXPECT_EQ(ConsoleReadKey(), 'y');
  // Noted, not acted on: positioning and the key test are neither reads nor writes.
  ConsoleGotoXY(1, 10);
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(EndCode([] { ConsoleWriteChar('z'); }), 255);
  EXPECT_EQ(Row(10).substr(0, 3), "^C ");
}

TEST_F(KeyboardTest, BreakKeyEmptiesTheKeyboardBuffer) {
  KeyboardSetScript("{Ahead}a");
  ASSERT_TRUE(ConsoleKeyPressed());
  pilk::RequestBreak();  // as the SIGINT handler does
  // Clearing writes no text, so the break waits for the write after it.
  ConsoleClearScreen();
  ConsoleClearEol();
  EXPECT_EQ(EndCode([] { ConsoleWriteChar('z'); }), 255);
  EXPECT_EQ(Row(1).substr(0, 3), "^C ");
  EXPECT_FALSE(ConsoleKeyPressed());
}

TEST_F(KeyboardTest, BreakKeyActsAtTheNextKeyRead) {
  KeyboardSetScript("y{Ahead}{Break}n");
  EXPECT_EQ(ConsoleReadKey(), 'y');
  EXPECT_EQ(EndCode([] { ConsoleReadKey(); }), 255);
  EXPECT_FALSE(ConsoleKeyPressed());
}

struct LineCase {
  const char* Name;
  const char* Script;
  std::string Want;  // the characters before Enter
  std::string Echo;  // row 9 from column 17 on, as cell characters
  int Column;        // cursor column afterwards (row 10 unless Row says else)
  int Bells = 0;
};

// The case's name in test listings, in place of its raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.Name; }

class LineInputTest : public KeyboardTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineInputTest, TakesEchoesAndEditsAsDosBufferedInput) {
  const LineCase& c = GetParam();
  KeyboardSetScript(c.Script);
  ConsoleGotoXY(17, 9);
  std::uint8_t buffer[128] = {};
  std::size_t n = ConsoleReadLine(buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), c.Want);
  EXPECT_EQ(buffer[n], 0x0D);
  std::string echo = Row(9).substr(16);
  EXPECT_EQ(echo.substr(0, c.Echo.size()), c.Echo);
  EXPECT_EQ(echo.find_first_not_of(' ', c.Echo.size()), std::string::npos) << "echo left behind: " << echo;
  EXPECT_EQ(ConsoleWhereX(), c.Column);
  EXPECT_EQ(ConsoleWhereY(), 10);
  EXPECT_EQ(BellCount(), c.Bells);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LineInputTest,
    ::testing::Values(LineCase{"Plain", "hello world{Enter}", "hello world", "hello world", 1},
                      LineCase{"BlanksKept", "  a  b {Enter}", "  a  b ", "  a  b ", 1},
                      LineCase{"Empty", "{Enter}", "", "", 1},
                      LineCase{"BackspaceRemovesTheLast", "abx{Backspace}c{Enter}", "abc", "abc", 1},
                      LineCase{"BackspaceOnEmptyLineDoesNothing", "{Backspace}{Backspace}a{Enter}", "a", "a", 1},
                      LineCase{"ControlCharacterEchoedAsCaret",
                               "a\xE2\x98\xBA"
                               "b{Enter}",
                               "a\x01"
                               "b",
                               "a^Ab", 1},
                      LineCase{"BackspaceErasesBothCellsOfCaret", "a\xE2\x98\xBA{Backspace}b{Enter}", "ab", "ab", 1},
                      LineCase{"CtrlZTakenAndEchoed", "ab{CtrlZ}cd{Enter}",
                               "ab\x1A"
                               "cd",
                               "ab^Zcd", 1},
                      LineCase{"TabEchoedAsItself", "a{Tab}b{Enter}", "a\tb", "a\tb", 1},
                      LineCase{"EscDropsTheLine", "abc{Esc}d{Enter}", "d", "d", 1},
                      LineCase{"EscErasesCaretEchoes", "a{CtrlZ}{Esc}{Enter}", "", "", 1},
                      LineCase{"ExtendedKeysIgnored", "a{F1}{Up}{Del}b{Enter}", "ab", "ab", 1}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.Name); });

TEST_F(KeyboardTest, LineInputHoldsAt127CharactersAndSoundsTheBell) {
  std::string script(130, 'k');
  script += "{Backspace}z{Enter}";
  KeyboardSetScript(script);
  std::uint8_t buffer[128] = {};
  std::size_t n = ConsoleReadLine(buffer);
  EXPECT_EQ(n, 127u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), std::string(126, 'k') + "z");
  EXPECT_EQ(buffer[127], 0x0D);
  EXPECT_EQ(BellCount(), 3);
}

TEST_F(KeyboardTest, BreakDuringLineInputEndsWith255) {
  KeyboardSetScript("ab{Break}cd{Enter}");
  ConsoleGotoXY(17, 9);
  std::uint8_t buffer[128] = {};
  EXPECT_EQ(EndCode([&] { ConsoleReadLine(buffer); }), 255);
  EXPECT_EQ(Row(9).substr(16, 5), "ab^C ");
  EXPECT_EQ(ConsoleWhereY(), 10);
}

TEST_F(KeyboardTest, LineInputOnUsedUpScriptEndsWith255) {
  KeyboardSetScript("abc");
  std::uint8_t buffer[128] = {};
  EXPECT_EQ(EndCode([&] { ConsoleReadLine(buffer); }), 255);
}

TEST_F(KeyboardTest, DelayOnlyAdvancesTheVirtualClock) {
  ConsoleDelay(1000);
  ConsoleDelay(250);
  EXPECT_EQ(VirtualMilliseconds(), 1250u);
  PlatformReset();
  EXPECT_EQ(VirtualMilliseconds(), 0u);
}

}  // namespace
