// The terminal's display over ncursesw.
#include "host/terminal_display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/cp437.h"
#include "host/signals.h"
#include "host/terminal_signals.h"
#include "platform/machine.h"

namespace pilk {

namespace {

// A terminfo string capability, empty when the terminal has none.
std::string Capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  // tigetstr answers (char*) -1 for a name that is no string capability.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};  // NOLINT(performance-no-int-to-ptr)
  return value;
}

// Plain colours, the cursor shown and the keypad in its normal mode: the
// terminal as it is given back.
std::string PlainTerminal() { return Capability("sgr0") + Capability("op") + Capability("cnorm") + Capability("rmkx"); }

// What moves the cursor to row and column, empty where it cannot be placed.
std::string CursorTo(int row, int column) {
  const std::string cup = Capability("cup");
  return cup.empty() ? std::string() : std::string(tiparm(cup.c_str(), row, column));
}

void WriteOut(int fd, const std::string& bytes) {
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
}

// PC colour numbers (blue = 1, red = 4) to the terminal's (red = 1, blue = 4).
constexpr short kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ncursesw draws the glyphs in the locale's encoding: the user's, or UTF-8
// where the user's locale cannot encode them.
void ChooseLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::string TerminalName() {
  const char* name = std::getenv("TERM");
  return name != nullptr ? name : "";
}

// The controlling terminal, opened for reading or for writing.
std::FILE* OpenControllingTerminal(const char* mode) {
  const int fd = open("/dev/tty", (mode[0] == 'r' ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NOCTTY);
  std::FILE* file = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (file == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    throw HostError(std::string("standard output is not a terminal, and there is no controlling terminal to draw on "
                                "(/dev/tty: ") +
                    std::strerror(error) +
                    "); to run headless, give the keys on standard input (pilk ... < keys.txt) or with --keys");
  }
  return file;
}

// ncurses on the terminal, refused when the terminal is unknown or cannot
// place the cursor.
SCREEN* OpenScreen(std::FILE* in, std::FILE* out) {
  if (!SaveTerminalModes(fileno(in), fileno(out))) throw HostError("standard input is not a terminal");
  // The program draws in the normal screen, as on the PC, so its last screen
  // stays visible after it ends.
  SCREEN* screen = newterm(nullptr, out, in);
  if (screen == nullptr) {
    ForgetTerminal();
    throw HostError("cannot use the terminal \"" + TerminalName() + "\": it is not in the terminal database");
  }
  set_term(screen);
  if (Capability("cup").empty()) {
    endwin();
    delscreen(screen);
    ForgetTerminal();
    throw HostError("cannot use the terminal \"" + TerminalName() +
                    "\": it cannot place the cursor; run PILK in a full-screen terminal");
  }
  PrepareKeypadOff(Capability("rmkx"));
  return screen;
}

// Keys one at a time without echo, the keypad's keys decoded; Ctrl+C stays
// the interrupt (the break key); Ctrl+Z, Ctrl+S, Ctrl+Q, Ctrl+V and
// Ctrl+Backslash reach the program as keys. With the interrupt ignored (as
// PILK was started), Ctrl+C reaches the program as a key too, and is the
// break key all the same.
void SetKeyModes(int inFd) {
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(25);
  struct termios modes;
  if (tcgetattr(inFd, &modes) == 0) {
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    if (SignalIgnored(SIGINT)) modes.c_cc[VINTR] = _POSIX_VDISABLE;
    modes.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    modes.c_lflag &= static_cast<tcflag_t>(~IEXTEN);
    modes.c_lflag |= ISIG;
    tcsetattr(inFd, TCSANOW, &modes);
    def_prog_mode();
  }
}

// ncurses switches to the terminal's alternate screen as it starts: let it,
// then switch straight back, so that every drawing lands in the normal
// screen and stays there after the end. The switch back restores the cursor
// to where the shell left it, so the cursor is brought home again, where
// ncurses believes it is.
void StayInNormalScreen(int outFd) {
  wrefresh(stdscr);
  std::string back = Capability("rmcup");
  if (back.empty()) return;
  back += CursorTo(0, 0);
  WriteOut(outFd, back);
}

// ncurses ends by leaving the alternate screen, which some terminals do by
// clearing the normal one: its output at the end goes nowhere, so that the
// last screen stays.
void EndCursesQuietly(std::FILE* out) {
  std::fflush(out);
  const int outFd = fileno(out);
  const int terminalOut = dup(outFd);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (terminalOut >= 0 && nowhere >= 0 && dup2(nowhere, outFd) >= 0) {
    endwin();
    dup2(terminalOut, outFd);
  } else {
    endwin();
  }
  if (nowhere >= 0) close(nowhere);
  if (terminalOut >= 0) close(terminalOut);
}

// What gives the terminal back while PILK is stopped: its modes as they
// were, plain colours, the cursor shown, the keypad in its normal mode and
// the cursor below the screen.
std::string SuspendGiveBack() { return PlainTerminal() + CursorTo(std::min(LINES, ScreenRows) - 1, 0) + "\r\n"; }

}  // namespace

TerminalDisplay::TerminalDisplay(TerminalPlace place) {
  ChooseLocale();
  const bool suspendIgnored = SignalIgnored(SIGTSTP);  // before ncurses puts its own handler there
  if (place == TerminalPlace::ControllingTerminal) {
    in_ = OpenControllingTerminal("r");
    try {
      out_ = OpenControllingTerminal("w");
    } catch (...) {
      std::fclose(in_);
      throw;
    }
    ownFiles_ = true;
  } else {
    in_ = stdin;
    out_ = stdout;
  }
  inFd_ = fileno(in_);
  outFd_ = fileno(out_);
  try {
    curses_ = OpenScreen(in_, out_);
  } catch (...) {
    CloseFiles();
    throw;
  }
  if (has_colors()) start_color();
  SetKeyModes(inFd_);
  StayInNormalScreen(outFd_);
  clearok(stdscr, TRUE);
  colours16_ = has_colors() && COLORS >= 16;
  colour_ = has_colors();
  CatchSuspension(SuspendGiveBack(), suspendIgnored);
}

bool TerminalDisplay::ResizePending() const { return resized_ || Continued(); }

TerminalDisplay::~TerminalDisplay() {
  ReleaseSuspension();
  if (curses_ != nullptr) delscreen(curses_);
  CloseFiles();
}

void TerminalDisplay::CloseFiles() {
  if (!ownFiles_) return;
  // The signal handlers no longer write to the terminal's descriptors.
  ForgetTerminal();
  std::fclose(in_);
  std::fclose(out_);
  ownFiles_ = false;
}

void TerminalDisplay::Present(TextScreen& screen, bool last) {
  if (TakeContinued()) {
    // Back from a suspension: the program's modes and keypad again, the
    // cursor as the suspension left it (shown), everything drawn anew.
    reset_prog_mode();
    curs_set(1);
    resized_ = true;
  }
  if (resized_) {
    resized_ = false;
    clearok(stdscr, TRUE);
    screen.DamageAll();
  }
  int height = 0, width = 0;
  getmaxyx(stdscr, height, width);
  if (height < ScreenRows || width < ScreenColumns) {
    if (last) {
      DrawWhatFits(screen, height, width);
    } else {
      if (!tooSmall_ || height != shownLines_ || width != shownColumns_) ShowTooSmall(height, width);
      screen.TakeDamage();
    }
    RingBell();
    return;
  }
  if (tooSmall_) {
    tooSmall_ = false;
    clearok(stdscr, TRUE);
    werase(stdscr);
    screen.DamageAll();
  }
  DrawDamage(screen);
  RingBell();
}

bool TerminalDisplay::TooSmall() const {
  int height = 0, width = 0;
  getmaxyx(stdscr, height, width);
  return height < ScreenRows || width < ScreenColumns;
}

void TerminalDisplay::Close(const TextScreen& screen, Prompt prompt) {
  int row = screen.Row() < ScreenRows ? screen.Row() : ScreenRows - 1;
  int column = screen.Column() < ScreenColumns ? screen.Column() : ScreenColumns - 1;
  if (prompt == Prompt::BelowScreen) {
    row = ScreenRows - 1;
    column = 0;
  }
  int height = 0, width = 0;
  getmaxyx(stdscr, height, width);
  if (row >= height) row = height - 1;
  if (column >= width) column = width - 1;
  ReleaseSuspension();
  EndCursesQuietly(out_);
  PutBackTerminalModes();
  // Plain colours, the cursor shown, the keypad in its normal mode; the
  // shell's prompt comes on the row below the cursor's last place, or below
  // the screen's last row.
  std::string out = PlainTerminal();
  if (row >= 0 && column >= 0) out += CursorTo(row, column);
  out += "\r\n";
  WriteOut(outFd_, out);
}

// The end in a small terminal: what fits of the last screen, in place of
// the notice.
void TerminalDisplay::DrawWhatFits(const TextScreen& screen, int height, int width) {
  werase(stdscr);
  for (int row = 0; row < ScreenRows && row < height; ++row)
    for (int column = 0; column < ScreenColumns && column < width; ++column)
      DrawCell(column, row, screen.At(column, row));
  curs_set(screen.CursorShown() ? 1 : 0);
  wnoutrefresh(stdscr);
  doupdate();
}

void TerminalDisplay::ShowTooSmall(int height, int width) {
  tooSmall_ = true;
  shownLines_ = height;
  shownColumns_ = width;
  werase(stdscr);
  char size[64];
  std::snprintf(size, sizeof size, "This one is %d x %d.", width, height);
  mvwaddstr(stdscr, 0, 0, "PILK needs a terminal of at least 80 x 25 characters.");
  mvwaddstr(stdscr, 1, 0, size);
  mvwaddstr(stdscr, 2, 0, "Please enlarge it.");
  mvwaddstr(stdscr, 3, 0, "Keys typed meanwhile are discarded.");
  curs_set(0);
  wnoutrefresh(stdscr);
  doupdate();
}

// The rows that changed since the last drawing, and the cursor.
void TerminalDisplay::DrawDamage(TextScreen& screen) {
  TextScreen::Damage damage = screen.TakeDamage();
  for (int row = 0; row < ScreenRows; ++row) {
    if ((damage.Rows & (1u << row)) == 0) continue;
    for (int column = 0; column < ScreenColumns; ++column) DrawCell(column, row, screen.At(column, row));
  }
  if (screen.CursorShown()) {
    int row = screen.Row() < ScreenRows ? screen.Row() : ScreenRows - 1;
    int column = screen.Column() < ScreenColumns ? screen.Column() : ScreenColumns - 1;
    wmove(stdscr, row, column);
    curs_set(1);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void TerminalDisplay::DrawCell(int column, int row, ScreenCell cell) {
  const int fg = cell.Attr & 0x0F;
  const int bg = (cell.Attr >> 4) & 0x07;
  attr_t attrs = A_NORMAL;
  if ((cell.Attr & 0x80) != 0) attrs |= A_BLINK;
  short pair = 0;
  char32_t glyph = Cp437ToUnicode(cell.Char);
  if (colour_) {
    short foreground = kAnsiOf[fg & 7];
    if ((fg & 8) != 0) {
      if (colours16_) {
        foreground = static_cast<short>(foreground + 8);
      } else {
        attrs |= A_BOLD;
      }
    }
    pair = PairFor(foreground, kAnsiOf[bg]);
  } else {
    if ((fg & 8) != 0) attrs |= A_BOLD;
    if (bg != 0 && fg == 0) attrs |= A_REVERSE;
  }
  wchar_t text[2] = {static_cast<wchar_t>(glyph), 0};
  cchar_t drawn;
  setcchar(&drawn, text, attrs, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &drawn);
}

short TerminalDisplay::PairFor(short fg, short bg) {
  auto key = std::make_pair(fg, bg);
  auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  if (nextPair_ >= COLOR_PAIRS) return 0;
  short pair = static_cast<short>(nextPair_++);
  init_pair(pair, fg, bg);
  pairs_.emplace(key, pair);
  return pair;
}

void TerminalDisplay::RingBell() {
  if (bellPending_) {
    bellPending_ = false;
    beep();
  }
}

}  // namespace pilk
