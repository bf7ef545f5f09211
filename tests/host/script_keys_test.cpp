// The key-script language of --keys and the scripted keys: each key held
// until the program waits for one, {Ahead} keys waiting as soon as the key
// before them is read, a used-up script as the break key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/script_keys.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process.h"

namespace {

using pilk::Key;
using pilk::ScriptKey;
namespace keys = pilk::keys;

ScriptKey Plain(char c) { return ScriptKey{Key{static_cast<std::uint8_t>(c), 0}}; }

TEST(KeyScript, ParsesCharactersNamedKeysAndBraces) {
  struct Case {
    const char* Script;
    std::vector<ScriptKey> Want;
  };
  const ScriptKey enter{keys::Enter};
  const Case cases[] = {
      {"ab", {Plain('a'), Plain('b')}},
      {"{{x}", {Plain('{'), Plain('x'), Plain('}')}},
      {"{Enter}{Esc}{Backspace}{Tab}{CtrlZ}",
       {enter, ScriptKey{keys::Esc}, ScriptKey{keys::Backspace}, ScriptKey{keys::Tab}, ScriptKey{keys::CtrlZ}}},
      {"{F1}{F10}{F11}{F12}",
       {ScriptKey{Key{0, 0x3B}}, ScriptKey{Key{0, 0x44}}, ScriptKey{Key{0, 0x85}}, ScriptKey{Key{0, 0x86}}}},
      {"{Up}{Down}{Left}{Right}",
       {ScriptKey{Key{0, 0x48}}, ScriptKey{Key{0, 0x50}}, ScriptKey{Key{0, 0x4B}}, ScriptKey{Key{0, 0x4D}}}},
      {"{Home}{End}{PgUp}{PgDn}{Ins}{Del}",
       {ScriptKey{Key{0, 0x47}}, ScriptKey{Key{0, 0x4F}}, ScriptKey{Key{0, 0x49}}, ScriptKey{Key{0, 0x51}},
        ScriptKey{Key{0, 0x52}}, ScriptKey{Key{0, 0x53}}}},
      {"{Break}", {ScriptKey{Key{}, false, true}}},
      {"y{Ahead}x", {Plain('y'), ScriptKey{Key{'x', 0}, true}}},
      {"{Ahead}{Break}", {ScriptKey{Key{}, true, true}}},
      {"a\nb\r\nc\rd", {Plain('a'), enter, Plain('b'), enter, Plain('c'), enter, Plain('d')}},
      {"\xC3\xBC", {ScriptKey{Key{0x81, 0}}}},        // ü is typed as 0x81
      {"\xE2\x96\xBA", {ScriptKey{Key{0x10, 0}}}},    // ► is code 0x10
      {"\xFF", {ScriptKey{Key{0xFF, 0}}}},            // not UTF-8: the byte itself
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pilk::ParseKeyScript(c.Script), c.Want) << c.Script;
  }
}

TEST(KeyScript, RefusesMalformedScriptsWithAMessage) {
  struct Case {
    const char* Script;
    const char* Says;
  };
  const Case cases[] = {
      {"{Foo}", "unknown key {Foo}"},
      {"{F13}", "unknown key {F13}"},
      {"{F0}", "unknown key {F0}"},
      {"abc{Enter", "not closed"},
      {"{Ent{Enter}", "not closed"},
      {"x{Ahead}", "{Ahead} at the end"},
      {"\xE2\x82\xAC", "U+20AC"},  // the euro sign has no code-page-437 form
  };
  for (const Case& c : cases) {
    try {
      pilk::ParseKeyScript(c.Script);
      ADD_FAILURE() << c.Script << " was accepted";
    } catch (const pilk::HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
}

// Runs f and returns the exit code it ends the program with (-1: no end).
template <typename F>
int EndCode(F f) {
  try {
    f();
  } catch (const ProgramEnded& end) {
    return end.ExitCode;
  }
  return -1;
}

std::string Row(int row) {
  std::string out;
  for (int c = 1; c <= 80; ++c) out.push_back(static_cast<char>(ScreenChar(c, row)));
  return out;
}

class ScriptKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformReset();
    ConsoleOpen();
  }
};

TEST_F(ScriptKeysTest, KeyIsHeldUntilTheProgramWaits) {
  KeyboardSetScript("yx");
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'y');
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'x');
  EXPECT_FALSE(ConsoleKeyPressed());
}

TEST_F(ScriptKeysTest, AheadKeyWaitsOnceTheKeyBeforeItIsRead) {
  KeyboardSetScript("y{Ahead}x");
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'y');
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'x');
  EXPECT_FALSE(ConsoleKeyPressed());
}

TEST_F(ScriptKeysTest, AheadFirstKeyWaitsFromTheStart) {
  KeyboardSetScript("{Ahead}a{Ahead}b");
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'a');
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'b');
}

TEST_F(ScriptKeysTest, ScriptUsedUpWhileWaitingIsTheBreakKey) {
  KeyboardSetScript("a");
  ConsoleGotoXY(5, 3);
  EXPECT_EQ(ConsoleReadKey(), 'a');
  EXPECT_EQ(EndCode([] { ConsoleReadKey(); }), 255);
  EXPECT_EQ(Row(3).substr(4, 2), "^C");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 4);
}

}  // namespace
