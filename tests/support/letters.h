// The texts the tests put in their machines' memory: letters that hold the
// phrases the tests search for, and filler that reads as text.
#pragma once

#include <cstddef>
#include <string>

namespace pilk_test {

// A letter of two lines that opens with the phrase "lighthouse".
inline const std::string kLetter =
    "lighthouse keeper wrote back at last, and he says the lamp still turns every night.\r\n"
    "We will come in the spring when the roads are dry again.\r\n";

// A line of a letter that holds the phrases "roses" and "apple trees".
inline const std::string kGardenLetter =
    "Dear Ann, the garden is full of roses this year and the apple trees are heavy with fruit. ";

// Text of n bytes that reads as text and does not hold "lighthouse".
inline std::string LongText(std::size_t n) {
  const std::string line = "the quick brown fox jumps over the lazy dog again and again.\r\n";
  std::string text;
  while (text.size() < n) text += line;
  text.resize(n);
  return text;
}

}  // namespace pilk_test
