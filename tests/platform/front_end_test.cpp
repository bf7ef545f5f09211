// The front end and the keyboard's source of keys are held together: keys
// that read through their front end (as the terminal's do) are gone before
// it, however the front end ends, and nothing reads them afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/front_end.h"
#include "platform/keyboard.h"
#include "platform/platform_state.h"

namespace {

// What the keys saw of their front end.
struct Watch {
  bool ScreenAlive = false;
  bool KeysAlive = false;
  bool KeysOutlivedScreen = false;  // the keys' destructor found the front end gone
  int ReadsOfGoneScreen = 0;        // keys asked for while their front end was gone
};

class WatchedScreen final : public pilk::FrontEnd {
 public:
  explicit WatchedScreen(Watch& watch) : watch_(watch) { watch_.ScreenAlive = true; }
  ~WatchedScreen() override { watch_.ScreenAlive = false; }

 private:
  Watch& watch_;
};

// Keys that read through their front end: every use checks that it is there.
class KeysThroughScreen final : public pilk::KeySource {
 public:
  explicit KeysThroughScreen(Watch& watch) : watch_(watch) { watch_.KeysAlive = true; }
  ~KeysThroughScreen() override {
    if (!watch_.ScreenAlive) watch_.KeysOutlivedScreen = true;
    watch_.KeysAlive = false;
  }
  void Poll() override { Read(); }
  bool Release() override {
    Read();
    return false;
  }

 private:
  void Read() {
    if (!watch_.ScreenAlive) ++watch_.ReadsOfGoneScreen;
  }
  Watch& watch_;
};

// Ways the front end ends.
struct FrontEndEnd {
  std::string Name;
  std::function<void()> End;
};

std::ostream& operator<<(std::ostream& out, const FrontEndEnd& end) { return out << end.Name; }

class FrontEndEndsTest : public ::testing::TestWithParam<FrontEndEnd> {
 protected:
  void SetUp() override { PlatformReset(); }
  void TearDown() override { PlatformReset(); }
};

// Installed one after the other, as a host might: the front end, then keys
// that read through it.
TEST_P(FrontEndEndsTest, KeysGoBeforeTheirFrontEndAndAreNotReadAfter) {
  Watch watch;
  pilk::SetFrontEnd(std::make_unique<WatchedScreen>(watch));
  pilk::KeyboardSetSource(std::make_unique<KeysThroughScreen>(watch));
  ASSERT_FALSE(pilk::KeyboardWaiting());  // the keys are read while both are there
  ASSERT_EQ(watch.ReadsOfGoneScreen, 0);

  GetParam().End();
  EXPECT_FALSE(watch.ScreenAlive);
  EXPECT_FALSE(watch.KeysAlive) << "the keys stayed the keyboard's after their front end went";
  // The keyboard goes on without them.
  EXPECT_FALSE(pilk::KeyboardWaiting());
  EXPECT_FALSE(pilk::KeyboardTryTake().has_value());
  EXPECT_FALSE(pilk::KeyboardRelease());
  pilk::KeyboardSetSource(nullptr);
  EXPECT_EQ(watch.ReadsOfGoneScreen, 0);
  EXPECT_FALSE(watch.KeysOutlivedScreen);
}

// Set together, as the terminal sets them.
TEST_P(FrontEndEndsTest, KeysSetWithTheirFrontEndGoBeforeIt) {
  Watch watch;
  pilk::SetFrontEnd(std::make_unique<WatchedScreen>(watch), std::make_unique<KeysThroughScreen>(watch));
  ASSERT_TRUE(watch.ScreenAlive && watch.KeysAlive);
  pilk::KeyboardPut(pilk::keys::Enter);
  ASSERT_TRUE(pilk::KeyboardWaiting());

  GetParam().End();
  EXPECT_FALSE(watch.ScreenAlive);
  EXPECT_FALSE(watch.KeysAlive);
  EXPECT_FALSE(watch.KeysOutlivedScreen);
  EXPECT_FALSE(pilk::KeyboardBuffered()) << "a key typed on the old front end is left for the next";
  EXPECT_FALSE(pilk::KeyboardRelease());
  EXPECT_EQ(watch.ReadsOfGoneScreen, 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, FrontEndEndsTest,
                         ::testing::Values(FrontEndEnd{"NoFrontEnd", [] { pilk::SetFrontEnd(nullptr); }},
                                           FrontEndEnd{"AnotherFrontEnd",
                                                       [] { pilk::SetFrontEnd(std::make_unique<pilk::FrontEnd>()); }},
                                           FrontEndEnd{"PlatformReset", [] { PlatformReset(); }}),
                         [](const ::testing::TestParamInfo<FrontEndEnd>& end) { return end.param.Name; });

// Keys replaced alone (a key script for the terminal's keys) leave the
// front end in place.
TEST(FrontEndKeysTest, KeysReplacedAloneLeaveTheFrontEnd) {
  PlatformReset();
  Watch watch;
  Watch replaced;
  pilk::SetFrontEnd(std::make_unique<WatchedScreen>(watch), std::make_unique<KeysThroughScreen>(watch));
  pilk::FrontEnd* screen = &pilk::CurrentFrontEnd();
  pilk::KeyboardSetSource(std::make_unique<KeysThroughScreen>(replaced));
  EXPECT_FALSE(watch.KeysAlive);
  EXPECT_FALSE(watch.KeysOutlivedScreen);
  EXPECT_TRUE(watch.ScreenAlive);
  EXPECT_EQ(&pilk::CurrentFrontEnd(), screen);
  EXPECT_TRUE(replaced.KeysAlive);
  PlatformReset();
  EXPECT_FALSE(replaced.KeysAlive);
  EXPECT_FALSE(watch.ScreenAlive);
}

}  // namespace
