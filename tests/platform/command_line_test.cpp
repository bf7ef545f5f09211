// The command tail's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace {

TEST(CommandLine, WordsAreRunsOfBytesAboveTheBlank) {
  struct Case {
    std::string Tail;
    std::vector<std::string> Words;
  };
  // Some literals are split after a hex escape, because the escape would otherwise take a
  // following c or e as another hex digit. Quotes are ordinary bytes here and do not join words.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"hello   world", {"hello", "world"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"tab\tand\x01"
       "ctrl",
       {"tab", "and", "ctrl"}},
      {"\"quoted words\"", {"\"quoted", "words\""}},
      {"--x -y", {"--x", "-y"}},
      {"gr\x81\xE1"
       "e \xFF",
       {"gr\x81\xE1"
        "e",
        "\xFF"}},
  };
  for (const Case& c : cases) {
    SetCommandTail(c.Tail);
    std::vector<std::string> got;
    // Words count from 1, so index 0 and the index after the last both give an empty string.
    for (std::size_t i = 1; i <= ParamCount(); ++i) got.push_back(ParamStr(i));
    EXPECT_EQ(got, c.Words) << c.Tail;
    EXPECT_EQ(ParamStr(0), "");
    EXPECT_EQ(ParamStr(ParamCount() + 1), "");
  }
  // The tail outlives the test, so it is emptied for whatever runs next.
  SetCommandTail("");
}

}  // namespace
