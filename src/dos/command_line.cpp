// The command tail as DOS gives it in the PSP (at 80h its length, from 81h
// its bytes), copied at start-up, and its words.
#include "platform/command_line.h"

#include "dos/dos.h"
#include "platform/command_words.h"

namespace {

char Tail[127];
std::size_t TailLength = 0;

}  // namespace

namespace dos {

void CommandLineStart() {
  std::size_t length = dos_peek(Program.Psp, 0x80);
  if (length > sizeof Tail) length = sizeof Tail;
  for (std::size_t i = 0; i < length; ++i) Tail[i] = static_cast<char>(dos_peek(Program.Psp, 0x81 + i));
  TailLength = length;
}

}  // namespace dos

std::size_t ParamCount() { return command_words::Count(Tail, TailLength); }

std::size_t ParamStr(std::size_t index, char* out, std::size_t room) {
  return command_words::Copy(Tail, TailLength, index, out, room);
}
