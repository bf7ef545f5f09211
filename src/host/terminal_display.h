// The terminal's display: the terminal taken over with ncursesw, the PC's
// 80 x 25 screen drawn in it, and the terminal given back at the end with
// the last screen left in place.
#pragma once

#include <curses.h>

#include <cstdio>
#include <map>
#include <utility>

#include "platform/text_screen.h"

namespace pilk {

// Where the screen is drawn and keys are read.
enum class TerminalPlace {
  StandardStreams,      // standard input and output, both the terminal
  ControllingTerminal,  // /dev/tty: standard output goes elsewhere
};

class TerminalDisplay {
 public:
  // Takes over the terminal (normal screen, no alternate screen; keys
  // unbuffered, no echo). Throws pilk::HostError when the terminal cannot
  // be used; the terminal is then left as it was.
  explicit TerminalDisplay(TerminalPlace place);
  ~TerminalDisplay();
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Copies the screen model into the terminal: the rows that changed and
  // the cursor, or, in a terminal smaller than 80 x 25, a notice asking to
  // enlarge it. last: the run has ended, and a small terminal shows what
  // fits of the last screen instead of the notice.
  void Present(TextScreen& screen, bool last);
  // The terminal is smaller than the screen: it shows the notice, and keys
  // typed now answer nothing the user can see.
  bool TooSmall() const;
  // The terminal's size changed: the next Present draws everything again.
  void NoteResize() { resized_ = true; }
  // Also after PILK was suspended and continued.
  bool ResizePending() const;
  // The bell sounds at the next Present.
  void QueueBell() { bellPending_ = true; }
  // Sounds the bell now.
  void Beep() { beep(); }
  // Where keys are read from.
  int InputFd() const { return inFd_; }
  // Where the shell's prompt (or a message) comes after the end.
  enum class Prompt {
    BelowCursor,  // on the row below the cursor's last place in the screen
    BelowScreen,  // on the row below the whole screen (or the terminal's last)
  };
  // Gives the terminal back: its modes as they were, plain colours, the
  // cursor shown at the start of the row the prompt takes.
  void Close(const TextScreen& screen, Prompt prompt);

 private:
  void DrawWhatFits(const TextScreen& screen, int height, int width);
  void ShowTooSmall(int height, int width);
  void DrawDamage(TextScreen& screen);
  void DrawCell(int column, int row, ScreenCell cell);
  short PairFor(short fg, short bg);
  void RingBell();
  void CloseFiles();

  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  int inFd_ = -1;
  int outFd_ = -1;
  bool ownFiles_ = false;     // the controlling terminal, opened here
  SCREEN* curses_ = nullptr;  // ncurses on the terminal
  bool colour_ = false;
  bool colours16_ = false;
  bool bellPending_ = false;
  bool tooSmall_ = false;
  bool resized_ = false;
  int shownLines_ = 0, shownColumns_ = 0;
  std::map<std::pair<short, short>, short> pairs_;
  int nextPair_ = 1;
};

}  // namespace pilk
