// The terminal front end: the run's session in a terminal. The display
// draws, the key decoder turns the terminal's bytes into the PC's keys, and
// the session reads them, waits in real time, notices a hang-up and ends.
#pragma once

#include <memory>

#include "host/terminal_display.h"
#include "platform/front_end.h"
#include "platform/keyboard.h"

namespace pilk {

struct TerminalFrontEnd {
  std::unique_ptr<FrontEnd> Screen;
  std::unique_ptr<KeySource> Keys;
};

// Takes over the terminal at place. printScreen: at the end, the last
// screen's text lines also go to standard output (which is then not the
// terminal). Throws pilk::HostError when the terminal cannot be used; the
// terminal is then left as it was.
TerminalFrontEnd StartTerminal(TerminalPlace place, bool printScreen);

}  // namespace pilk
