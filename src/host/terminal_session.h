// The terminal front end: the run's session in a terminal. The display
// draws, the key decoder turns the terminal's bytes into the PC's keys, and
// the session reads them, waits in real time, notices a hang-up and ends.
#pragma once

#include "host/terminal_display.h"

namespace pilk {

// Takes over the terminal at place and makes it the front end, with its
// keys as the keyboard's (SetFrontEnd). printScreen: at the end, the last
// screen's text lines also go to standard output (which is then not the
// terminal). Throws pilk::HostError when the terminal cannot be used; the
// terminal is then left as it was.
void StartTerminal(TerminalPlace place, bool printScreen);

}  // namespace pilk
