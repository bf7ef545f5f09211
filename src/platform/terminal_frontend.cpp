// The terminal front end over ncursesw. The screen model is copied into the
// terminal a bounded number of times a second (and always before the program
// blocks on a key or waits), so that drawing never slows the search.
#include "platform/terminal_frontend.h"

#include <curses.h>
#include <term.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/stop_requests.h"
#include "platform/text_screen.h"

namespace pilk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRefreshEvery = std::chrono::milliseconds(40);
constexpr auto kPollEvery = std::chrono::milliseconds(10);
constexpr int kWaitSliceMs = 50;

struct termios g_originalModes;
volatile bool g_haveOriginalModes = false;

// PC colour numbers (blue = 1, red = 4) to the terminal's (red = 1, blue = 4).
constexpr short kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class Terminal final : public FrontEnd {
 public:
  explicit Terminal(SCREEN* screen) : screen_(screen) {
    colours16_ = has_colors() && COLORS >= 16;
    colour_ = has_colors();
    Screen().DamageAll();
  }
  ~Terminal() override {
    if (!finished_) Finish(0);
    if (screen_ != nullptr) delscreen(screen_);
  }

  void ScreenChanged() override {
    if (Clock::now() - lastPresent_ >= kRefreshEvery) Present();
  }
  void Flush() override { Present(); }
  void Bell() override {
    bellPending_ = true;
    Present();
  }

  void Delay(std::uint16_t ms) override {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || BreakRequested() || TerminationRequested() != 0) return;
      ReadInput(static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    }
  }

  int Finish(int exitCode) override {
    if (finished_) return exitCode;
    finished_ = true;
    Present();
    const TextScreen& s = Screen();
    int row = s.Row() < ScreenRows ? s.Row() : ScreenRows - 1;
    int column = s.Column() < ScreenColumns ? s.Column() : ScreenColumns - 1;
    endwin();
    // The last screen stays; the shell's prompt comes on the row below the
    // cursor's last place.
    const char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup != nullptr && cup != reinterpret_cast<char*>(-1) && !tooSmall_) {
      std::fputs(tiparm(cup, row, column), stdout);
    }
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    return exitCode;
  }

  // Reads what the terminal has for us, waiting at most timeoutMs
  // (0: no wait, negative: until something comes).
  void ReadInput(int timeoutMs) {
    const auto start = Clock::now();
    wtimeout(stdscr, timeoutMs);
    bool any = false;
    for (;;) {
      wint_t ch = 0;
      int kind = wget_wch(stdscr, &ch);
      if (kind == ERR) break;
      any = true;
      if (kind == KEY_CODE_YES) {
        TakeFunctionKey(ch);
      } else {
        TakeCharacter(ch);
      }
      wtimeout(stdscr, 0);
    }
    lastPoll_ = Clock::now();
    // A wait that came back at once with nothing: the terminal may be gone.
    if (!any && timeoutMs > 0 && lastPoll_ - start < std::chrono::milliseconds(timeoutMs / 2)) CheckHangUp();
    if (resized_ && !presenting_) Present();
  }

  void PollInput() {
    if (Clock::now() - lastPoll_ >= kPollEvery) ReadInput(0);
  }

  bool gotKey_ = false;

 private:
  void Present() {
    // Keys typed meanwhile go into the keyboard buffer, and a resize is seen,
    // also while the program searches.
    presenting_ = true;
    ReadInput(0);
    presenting_ = false;
    lastPresent_ = Clock::now();
    TextScreen& s = Screen();
    if (resized_) {
      resized_ = false;
      clearok(stdscr, TRUE);
      s.DamageAll();
    }
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    if (height < ScreenRows || width < ScreenColumns) {
      if (!tooSmall_ || height != shownLines_ || width != shownColumns_) ShowTooSmall(height, width);
      s.TakeDamage();
      RingBell();
      return;
    }
    if (tooSmall_) {
      tooSmall_ = false;
      clearok(stdscr, TRUE);
      werase(stdscr);
      s.DamageAll();
    }
    TextScreen::Damage damage = s.TakeDamage();
    for (int row = 0; row < ScreenRows; ++row) {
      if ((damage.Rows & (1u << row)) == 0) continue;
      for (int column = 0; column < ScreenColumns; ++column) DrawCell(column, row, s.At(column, row));
    }
    if (s.CursorShown()) {
      int row = s.Row() < ScreenRows ? s.Row() : ScreenRows - 1;
      int column = s.Column() < ScreenColumns ? s.Column() : ScreenColumns - 1;
      wmove(stdscr, row, column);
      curs_set(1);
    } else {
      curs_set(0);
    }
    wnoutrefresh(stdscr);
    doupdate();
    RingBell();
  }

  static void CheckHangUp() {
    struct pollfd in {STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) RequestTermination(SIGHUP);
  }

  void RingBell() {
    if (bellPending_) {
      bellPending_ = false;
      beep();
    }
  }

  void ShowTooSmall(int height, int width) {
    tooSmall_ = true;
    shownLines_ = height;
    shownColumns_ = width;
    werase(stdscr);
    char text[160];
    std::snprintf(text, sizeof text,
                  "PILK needs a terminal of at least 80 x 25 characters; this one is %d x %d. "
                  "Please enlarge it.",
                  width, height);
    mvwaddstr(stdscr, 0, 0, text);
    curs_set(0);
    wnoutrefresh(stdscr);
    doupdate();
  }

  void DrawCell(int column, int row, ScreenCell cell) {
    const int fg = cell.Attr & 0x0F;
    const int bg = (cell.Attr >> 4) & 0x07;
    attr_t attrs = A_NORMAL;
    if ((cell.Attr & 0x80) != 0) attrs |= A_BLINK;
    short pair = 0;
    char32_t glyph = Cp437ToUnicode(cell.Char);
    if (colour_) {
      short f = kAnsiOf[fg & 7];
      if ((fg & 8) != 0) {
        if (colours16_) {
          f = static_cast<short>(f + 8);
        } else {
          attrs |= A_BOLD;
        }
      }
      pair = PairFor(f, kAnsiOf[bg]);
    } else {
      if ((fg & 8) != 0) attrs |= A_BOLD;
      if (bg != 0 && fg == 0) attrs |= A_REVERSE;
    }
    wchar_t text[2] = {static_cast<wchar_t>(glyph), 0};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row, column, &cc);
  }

  short PairFor(short fg, short bg) {
    auto key = std::make_pair(fg, bg);
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    if (nextPair_ >= COLOR_PAIRS) return 0;
    short pair = static_cast<short>(nextPair_++);
    init_pair(pair, fg, bg);
    pairs_.emplace(key, pair);
    return pair;
  }

  void TakeFunctionKey(wint_t ch) {
    std::optional<Key> key;
    switch (ch) {
      case KEY_RESIZE:
        resized_ = true;
        return;
      case KEY_BACKSPACE: key = keys::Backspace; break;
      case KEY_ENTER: key = keys::Enter; break;
      case KEY_UP: key = keys::Up; break;
      case KEY_DOWN: key = keys::Down; break;
      case KEY_LEFT: key = keys::Left; break;
      case KEY_RIGHT: key = keys::Right; break;
      case KEY_HOME: key = keys::Home; break;
      case KEY_END: key = keys::End; break;
      case KEY_PPAGE: key = keys::PgUp; break;
      case KEY_NPAGE: key = keys::PgDn; break;
      case KEY_IC: key = keys::Ins; break;
      case KEY_DC: key = keys::Del; break;
      case KEY_BTAB: key = Key{0, 0x0F}; break;
      default:
        for (int n = 1; n <= 12; ++n) {
          if (ch == static_cast<wint_t>(KEY_F(n))) key = keys::Function(n);
        }
        break;
    }
    if (key) Put(*key);
  }

  void TakeCharacter(wint_t ch) {
    switch (ch) {
      case L'\r':
      case L'\n': Put(keys::Enter); return;
      case 0x7F:
      case 0x08: Put(keys::Backspace); return;
      case 0x03: RequestBreak(); gotKey_ = true; return;
      default: break;
    }
    // Typed keys are code page 437, as memory holds DOS text: a character it
    // cannot hold is an error that names it.
    std::optional<std::uint8_t> code = UnicodeToCp437(static_cast<char32_t>(ch));
    if (!code) {
      std::string glyph;
      AppendUtf8(glyph, static_cast<char32_t>(ch));
      throw HostError("typed key: the character \"" + glyph + "\" (" + CodePointName(static_cast<char32_t>(ch)) +
                      ") has no code-page-437 form");
    }
    Put(KeyForChar(*code));
  }

  void Put(Key key) {
    KeyboardPut(key);
    gotKey_ = true;
  }

  SCREEN* screen_;
  bool colour_ = false;
  bool colours16_ = false;
  bool finished_ = false;
  bool bellPending_ = false;
  bool tooSmall_ = false;
  bool resized_ = false;
  bool presenting_ = false;
  int shownLines_ = 0, shownColumns_ = 0;
  std::map<std::pair<short, short>, short> pairs_;
  int nextPair_ = 1;
  Clock::time_point lastPresent_{};
  Clock::time_point lastPoll_{};
};

class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(Terminal* terminal) : terminal_(terminal) {}
  void Poll() override { terminal_->PollInput(); }
  bool Release() override {
    terminal_->Flush();
    terminal_->gotKey_ = false;
    while (!terminal_->gotKey_ && !BreakRequested() && TerminationRequested() == 0) {
      terminal_->ReadInput(kWaitSliceMs);
    }
    return true;
  }

 private:
  Terminal* terminal_;
};

}  // namespace

void RestoreTerminalModes() noexcept {
  if (!g_haveOriginalModes) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_originalModes);
  // Visible cursor, plain colours, a fresh line.
  static const char kReset[] = "\033[0m\033[?25h\r\n";
  ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
}

namespace {

// A terminfo string capability, empty when the terminal has none.
std::string Capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// ncursesw draws the glyphs in the locale's encoding: the user's, or UTF-8
// where the user's locale cannot encode them.
void ChooseLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

TerminalSession StartTerminal() {
  ChooseLocale();
  if (tcgetattr(STDIN_FILENO, &g_originalModes) != 0) throw HostError("standard input is not a terminal");
  g_haveOriginalModes = true;
  // The program draws in the normal screen, as on the PC, so its last screen
  // stays visible after it ends.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    g_haveOriginalModes = false;
    const char* name = std::getenv("TERM");
    throw HostError(std::string("cannot use the terminal \"") + (name != nullptr ? name : "") +
                    "\": it is not in the terminal database");
  }
  set_term(screen);
  if (has_colors()) start_color();
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(25);
  // Ctrl+C stays the interrupt (the break key); Ctrl+Z, Ctrl+S, Ctrl+Q,
  // Ctrl+V and Ctrl+\ reach the program as keys.
  struct termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    modes.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    modes.c_lflag &= static_cast<tcflag_t>(~IEXTEN);
    modes.c_lflag |= ISIG;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  // ncurses switches to the terminal's alternate screen as it starts: let
  // it, then switch straight back, so that every drawing lands in the normal
  // screen and stays there after the end.
  // The switch back restores the cursor to where the shell left it, so the
  // cursor is brought home again, where ncurses believes it is.
  wrefresh(stdscr);
  std::string back = Capability("rmcup");
  if (!back.empty()) {
    if (const char* cup = tigetstr(const_cast<char*>("cup")); cup != nullptr && cup != reinterpret_cast<char*>(-1)) {
      back += tiparm(cup, 0, 0);
    }
    ssize_t ignored = write(STDOUT_FILENO, back.data(), back.size());
    (void)ignored;
  }
  clearok(stdscr, TRUE);
  auto terminal = std::make_unique<Terminal>(screen);
  TerminalSession session;
  session.Keys = std::make_unique<TerminalKeys>(terminal.get());
  session.Screen = std::move(terminal);
  return session;
}

}  // namespace pilk
