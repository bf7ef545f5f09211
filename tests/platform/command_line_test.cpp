// The command tail's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace {

// Word index through a buffer of room bytes, with a guard byte behind it
// that the copy must leave alone.
std::string Word(std::size_t index, std::size_t room) {
  std::vector<char> buffer(room + 1, '#');
  const std::size_t length = ParamStr(index, buffer.data(), room);
  EXPECT_LE(length, room);
  EXPECT_EQ(buffer[room], '#');
  return std::string(buffer.data(), length);
}

TEST(CommandLine, WordsAreRunsOfBytesAboveTheBlank) {
  struct Case {
    std::string Tail;
    std::vector<std::string> Words;
  };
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
    for (std::size_t i = 1; i <= ParamCount(); ++i) got.push_back(Word(i, 127));
    EXPECT_EQ(got, c.Words) << c.Tail;
    EXPECT_EQ(Word(0, 127), "");
    EXPECT_EQ(Word(ParamCount() + 1, 127), "");
  }
  SetCommandTail("");
}

// A word goes into the caller's buffer: at most room bytes of it, nothing
// after them.
TEST(CommandLine, WordsFillAFixedBufferUpToItsRoom) {
  SetCommandTail("  alpha beta  " + std::string(200, 'w') + " z");
  EXPECT_EQ(ParamCount(), 4u);
  EXPECT_EQ(Word(1, 5), "alpha");
  EXPECT_EQ(Word(1, 3), "alp");
  EXPECT_EQ(Word(2, 0), "");
  EXPECT_EQ(Word(3, 55), std::string(55, 'w'));
  EXPECT_EQ(Word(3, 200), std::string(200, 'w'));
  EXPECT_EQ(Word(4, 55), "z");
  SetCommandTail("");
  EXPECT_EQ(ParamCount(), 0u);
  EXPECT_EQ(Word(1, 55), "");
}

}  // namespace
