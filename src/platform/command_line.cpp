// The command tail and its words: runs of bytes above the blank.
#include "platform/command_line.h"

#include <vector>

namespace {

std::string& Tail() {
  static std::string tail;
  return tail;
}

std::vector<std::string> Words(const std::string& tail) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : tail) {
    if (static_cast<unsigned char>(ch) > 0x20) {
      word.push_back(ch);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

void SetCommandTail(const std::string& tail) { Tail() = tail; }

std::size_t ParamCount() { return Words(Tail()).size(); }

std::string ParamStr(std::size_t index) {
  std::vector<std::string> words = Words(Tail());
  if (index < 1 || index > words.size()) return {};
  return words[index - 1];
}
