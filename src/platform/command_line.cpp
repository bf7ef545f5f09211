// The command tail and its words: runs of bytes above the blank.
#include "platform/command_line.h"

#include <string>

namespace {

std::string& Tail() {
  static std::string tail;
  return tail;
}

bool InWord(char ch) { return static_cast<unsigned char>(ch) > 0x20; }

}  // namespace

void SetCommandTail(std::string_view tail) { Tail() = tail; }

std::size_t ParamCount() {
  std::size_t count = 0;
  const std::string& tail = Tail();
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (InWord(tail[i]) && (i == 0 || !InWord(tail[i - 1]))) ++count;
  return count;
}

std::size_t ParamStr(std::size_t index, char* out, std::size_t room) {
  const std::string& tail = Tail();
  std::size_t word = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (!InWord(tail[i]) || (i > 0 && InWord(tail[i - 1]))) continue;
    if (++word != index) continue;
    std::size_t stored = 0;
    for (std::size_t j = i; j < tail.size() && InWord(tail[j]) && stored < room; ++j) out[stored++] = tail[j];
    return stored;
  }
  return 0;
}
