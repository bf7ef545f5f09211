// The command tail as DOS gives it in the PSP (at 80h its length, from 81h
// its bytes), copied at start-up, and its words: runs of bytes above the
// blank.
#include "platform/command_line.h"

#include "dos/dos.h"

namespace {

char Tail[127];
std::size_t TailLength = 0;

bool InWord(std::size_t i) { return static_cast<unsigned char>(Tail[i]) > 0x20; }

}  // namespace

namespace dos {

void CommandLineStart() {
  std::size_t length = dos_peek(Program.Psp, 0x80);
  if (length > sizeof Tail) length = sizeof Tail;
  for (std::size_t i = 0; i < length; ++i) Tail[i] = static_cast<char>(dos_peek(Program.Psp, 0x81 + i));
  TailLength = length;
}

}  // namespace dos

std::size_t ParamCount() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < TailLength; ++i)
    if (InWord(i) && (i == 0 || !InWord(i - 1))) ++count;
  return count;
}

std::size_t ParamStr(std::size_t index, char* out, std::size_t room) {
  std::size_t word = 0;
  for (std::size_t i = 0; i < TailLength; ++i) {
    if (!InWord(i) || (i > 0 && InWord(i - 1))) continue;
    if (++word != index) continue;
    std::size_t stored = 0;
    for (std::size_t j = i; j < TailLength && InWord(j) && stored < room; ++j) out[stored++] = Tail[j];
    return stored;
  }
  return 0;
}
