#include "program/scoring/text_stretches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The stretch holding place, as (first, last); (0, 0) when none does.
std::pair<TextPlace, TextPlace> Holding(TextPlace place) {
  TextPlace first = 0;
  TextPlace last = 0;
  if (!FindTextStretch(place, first, last)) return {0, 0};
  return {first, last};
}

class TextStretches : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetTextStretches();
    UseTextStretchesOf(1, 2, 3);
  }
  void TearDown() override { ForgetTextStretches(); }
};

TEST_F(TextStretches, StretchesThatMeetOrOverlapBecomeOne) {
  LearnTextStretch(100, 199);
  LearnTextStretch(300, 399);
  EXPECT_EQ(Holding(150), std::make_pair(TextPlace{100}, TextPlace{199}));
  EXPECT_EQ(Holding(250), std::make_pair(TextPlace{0}, TextPlace{0}));
  LearnTextStretch(200, 299);  // touches both
  EXPECT_EQ(Holding(250), std::make_pair(TextPlace{100}, TextPlace{399}));
  LearnTextStretch(50, 120);
  EXPECT_EQ(Holding(399), std::make_pair(TextPlace{50}, TextPlace{399}));
  EXPECT_EQ(Holding(400), std::make_pair(TextPlace{0}, TextPlace{0}));
  LearnTextStretch(500, 499);  // empty
  EXPECT_EQ(Holding(500), std::make_pair(TextPlace{0}, TextPlace{0}));
}

TEST_F(TextStretches, TheLowestGoesWhenTheRoomIsFull) {
  for (TextPlace k = 0; k < 8; ++k) LearnTextStretch(1000 * k + 10, 1000 * k + 20);
  LearnTextStretch(9000, 9010);
  EXPECT_EQ(Holding(15), std::make_pair(TextPlace{0}, TextPlace{0})) << "the lowest is forgotten";
  for (TextPlace k = 1; k < 8; ++k) EXPECT_EQ(Holding(1000 * k + 15).first, 1000 * k + 10);
  EXPECT_EQ(Holding(9005).first, 9000u);
}

TEST_F(TextStretches, AnotherRegionForgetsThem) {
  LearnTextStretch(100, 199);
  UseTextStretchesOf(1, 2, 3);
  EXPECT_EQ(Holding(150).first, 100u) << "the same region keeps them";
  const struct {
    std::uint8_t Region;
    std::uint32_t Index;
    std::uint64_t Identity;
  } others[] = {{2, 2, 3}, {1, 3, 3}, {1, 2, 4}};
  for (const auto& other : others) {
    UseTextStretchesOf(1, 2, 3);
    LearnTextStretch(100, 199);
    UseTextStretchesOf(other.Region, other.Index, other.Identity);
    EXPECT_EQ(Holding(150).first, 0u) << int{other.Region} << " " << other.Index << " " << other.Identity;
  }
}

// The bytes of a measure from place 1000: text (score 100 each), then the
// six low bytes of an end; the windows that hold all six score 430.
std::string TextWithEnd(std::size_t textBytes, std::size_t after) {
  return std::string(textBytes, 'a') + std::string(6, '\x80') + std::string(after, 'a');
}

void Pass(const std::string& bytes, bool (*fixed)(TextPlace) = nullptr) {
  BeginTextRun(1000, fixed);
  for (char c : bytes) PassTextByte(static_cast<std::uint8_t>(c));
  EndTextRun();
}

TEST_F(TextStretches, AMeasureLearnsTheWindowsItsBytesComplete) {
  // Windows end at 1009 first (ten bytes); the end's six bytes lie at
  // 1100-1105, so the windows ending 1105-1109 score 430 and the others
  // more: known text from 1009 to 1104 and from 1110 to the last byte, 1299.
  Pass(TextWithEnd(100, 194));
  EXPECT_EQ(Holding(1009), std::make_pair(TextPlace{1009}, TextPlace{1104}));
  EXPECT_EQ(Holding(1008).first, 0u) << "no window of ten bytes ends there";
  for (TextPlace end = 1105; end <= 1109; ++end) EXPECT_EQ(Holding(end).first, 0u) << end;
  EXPECT_EQ(Holding(1110), std::make_pair(TextPlace{1110}, TextPlace{1299}));
}

TEST_F(TextStretches, ABytePassedOverOrNotFixedBreaksTheWindows) {
  BeginTextRun(1000, nullptr);
  for (int i = 0; i < 50; ++i) PassTextByte('a');
  SkipTextRun(2000);  // the loop went on from 2000 at once
  for (int i = 0; i < 50; ++i) PassTextByte('a');
  EndTextRun();
  EXPECT_EQ(Holding(1049), std::make_pair(TextPlace{1009}, TextPlace{1049}));
  EXPECT_EQ(Holding(2008).first, 0u) << "the windows just after the skip hold bytes not passed";
  EXPECT_EQ(Holding(2009), std::make_pair(TextPlace{2009}, TextPlace{2049}));

  ForgetTextStretches();
  UseTextStretchesOf(1, 2, 3);
  // The byte at 1050 may differ from one hit to the next: no window that
  // holds it, those ending from 1050 up to 1059, is learnt.
  Pass(std::string(100, 'a'), [](TextPlace place) { return place != 1050; });
  EXPECT_EQ(Holding(1049), std::make_pair(TextPlace{1009}, TextPlace{1049}));
  for (TextPlace end = 1050; end <= 1059; ++end) EXPECT_EQ(Holding(end).first, 0u) << end;
  EXPECT_EQ(Holding(1060), std::make_pair(TextPlace{1060}, TextPlace{1099}));
}

}  // namespace
