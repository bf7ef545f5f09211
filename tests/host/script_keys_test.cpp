// The key-script language of --keys and the scripted keys: each key held
// until the program waits for one, {Ahead} keys waiting as soon as the key
// before them is read, a used-up script as the break key; and plain keys
// from a stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/script_keys.h"
#include "platform/console.h"
#include "platform/front_end.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/process.h"
#include "support/program_end.h"
#include "support/screen_rows.h"

namespace {

using pilk::Key;
using pilk::ScriptKey;
using pilk_test::EndCode;
using pilk_test::Row;
namespace keys = pilk::keys;

// A key with a character and scan code 0, neither ahead nor the break key.
ScriptKey Plain(char c) { return ScriptKey{Key{static_cast<std::uint8_t>(c), 0}}; }

TEST(KeyScript, ParsesCharactersNamedKeysAndBraces) {
  struct Case {
    const char* Script;
    std::vector<ScriptKey> Want;
  };
  // Shared by {Enter} and by the line ends: LF, CR LF and CR each have to give this one key.
  const ScriptKey enter{keys::Enter};
  // In a ScriptKey the first flag is ahead and the second is break. {Ahead} makes no key of its
  // own but marks the one after it, even {Break}. A doubled opening brace stands for one, while a
  // closing brace outside a name is itself. The scan codes of the function keys jump from 0x44 for
  // F10 to 0x85 for F11.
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
      {"\xC3\xBC", {ScriptKey{Key{0x81, 0}}}},      // ü is typed as 0x81
      {"\xE2\x96\xBA", {ScriptKey{Key{0x10, 0}}}},  // ► is code 0x10
      {"\xFF", {ScriptKey{Key{0xFF, 0}}}},          // not UTF-8: the byte itself
      {"", {}},
  };
  for (const Case& c : cases) {
    // Whole lists are compared, flags included, so an extra, a missing or a wrongly marked key
    // fails.
    EXPECT_EQ(pilk::ParseKeyScript(c.Script), c.Want) << c.Script;
  }
}

TEST(KeyScript, RefusesMalformedScriptsWithAMessage) {
  struct Case {
    const char* Script;
    const char* Says;
  };
  // Function keys run from F1 to F12, so F0 and F13 are unknown names. A second opening brace
  // inside a name counts as a name that was not closed, and {Ahead} needs a key after it to mark.
  const Case cases[] = {
      {"{Foo}", "unknown key {Foo}"}, {"{F13}", "unknown key {F13}"}, {"{F0}", "unknown key {F0}"},
      {"abc{Enter", "not closed"},    {"{Ent{Enter}", "not closed"},  {"x{Ahead}", "{Ahead} at the end"},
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

class ScriptKeysTest : public ::testing::Test {
 protected:
  // Each test starts from a reset platform, and the console is opened on that fresh state before a
  // script is set.
  void SetUp() override {
    PlatformReset();
    ConsoleOpen();
  }
};

TEST_F(ScriptKeysTest, KeyIsHeldUntilTheProgramWaits) {
  KeyboardSetScript("yx");
  // The script still holds both keys, yet none is reported. A program that polls for a key
  // therefore goes on working until it really asks for one.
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
  // Asking twice shows that the question does not take the key; only the read does.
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
  // The position is the column, then the row, both counted from 1. Reading 'a' does not move the
  // cursor, so the ^C later starts in column 5, which is index 4 of the row's text.
  ConsoleGotoXY(5, 3);
  EXPECT_EQ(ConsoleReadKey(), 'a');
  // The script is empty now, so this read ends the program with code 255 instead of waiting. It
  // prints ^C at the cursor and goes on to the start of the next line, as the three checks below
  // show.
  EXPECT_EQ(EndCode([] { ConsoleReadKey(); }), 255);
  EXPECT_EQ(Row(3).substr(4, 2), "^C");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 4);
}

// A front end that counts its bells.
class BellCounter final : public pilk::FrontEnd {
 public:
  explicit BellCounter(int* bells) : bells_(bells) {}
  void Bell() override { ++*bells_; }

 private:
  // Not owned: the counter lives in the test and must outlast the front end.
  int* bells_;
};

TEST_F(ScriptKeysTest, StreamKeysDropACharacterWithoutCodePage437FormWithTheBell) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The text is split after the euro sign because a hexadecimal escape takes every hex digit that
  // follows, and would swallow the letter b.
  const std::string bytes =
      "a\xE2\x82\xAC"
      "b\r\n\xC3\xBC\n";
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With the writing end closed the reader meets the end of the stream after the last byte; left
  // open, the final read would wait for ever.
  close(fds[1]);
  int bells = 0;
  pilk::SetFrontEnd(std::make_unique<BellCounter>(&bells));
  pilk::KeyboardSetSource(pilk::MakeStreamKeys(fds[0]));
  EXPECT_EQ(ConsoleReadKey(), 'a');
  // The bell waits for the read that passes over the dropped character, so nothing has rung after
  // the first key.
  EXPECT_EQ(bells, 0);
  EXPECT_EQ(ConsoleReadKey(), 'b');  // the euro sign is dropped with the bell
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(ConsoleReadKey(), 0x0D);  // CR LF is one Enter
  EXPECT_EQ(ConsoleReadKey(), 0x81);  // ü
  // The last byte is a line feed without a carriage return, and it too is Enter.
  EXPECT_EQ(ConsoleReadKey(), 0x0D);
  EXPECT_EQ(EndCode([] { ConsoleReadKey(); }), 255);  // the stream has ended
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(BellCount(), 0);  // the host's bell, not one the program rang
  close(fds[0]);
  // Takes the counter's front end away while the integer it points to still exists; later tests
  // then cannot ring into a dead variable.
  pilk::SetFrontEnd(nullptr);
}

}  // namespace
