// The command tail and its words.
#include "platform/command_line.h"

#include <string>

#include "platform/command_words.h"

namespace {

std::string& Tail() {
  static std::string tail;
  return tail;
}

}  // namespace

void SetCommandTail(std::string_view tail) { Tail() = tail; }

std::size_t ParamCount() { return command_words::Count(Tail().data(), Tail().size()); }

std::size_t ParamStr(std::size_t index, char* out, std::size_t room) {
  return command_words::Copy(Tail().data(), Tail().size(), index, out, room);
}
