// The terminal front end: the 80 x 25 screen drawn in the terminal with
// ncursesw, keys from the terminal, real waits.
#pragma once

#include <memory>
#include <string>

#include "platform/front_end.h"
#include "platform/keyboard.h"

namespace pilk {

struct TerminalSession {
  std::unique_ptr<FrontEnd> Screen;
  std::unique_ptr<KeySource> Keys;
};

// Takes over the terminal on standard input and output (normal screen, no
// alternate screen). Throws pilk::HostError when the terminal cannot be
// used; the terminal is then left as it was.
TerminalSession StartTerminal();

// Puts the terminal's modes back as they were before StartTerminal; safe in
// a signal handler (the crash signals call it before the program dies).
void RestoreTerminalModes() noexcept;

}  // namespace pilk
