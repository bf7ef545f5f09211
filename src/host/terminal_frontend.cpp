// The terminal front end over ncursesw. The screen model is copied into the
// terminal a bounded number of times a second (and always before the program
// blocks on a key or waits), so that drawing never slows the search.
#include "host/terminal_frontend.h"

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "host/cp437.h"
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
// What puts the terminal's keypad back in its normal mode, written on a
// crash as it is (no allocation in a signal handler).
char g_keypadOff[64] = "";

// A terminfo string capability, empty when the terminal has none.
std::string Capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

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
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    if (row >= height) row = height - 1;
    if (column >= width) column = width - 1;
    // ncurses ends by leaving the alternate screen, which some terminals do
    // by clearing the normal one: its output at the end goes nowhere, and the
    // terminal is put back here, so that the last screen stays.
    std::fflush(stdout);
    const int terminalOut = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (terminalOut >= 0 && nowhere >= 0 && dup2(nowhere, STDOUT_FILENO) >= 0) {
      endwin();
      dup2(terminalOut, STDOUT_FILENO);
    } else {
      endwin();
    }
    if (nowhere >= 0) close(nowhere);
    if (terminalOut >= 0) close(terminalOut);
    if (g_haveOriginalModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_originalModes);
    // Plain colours, the cursor shown, the keypad in its normal mode; the
    // shell's prompt comes on the row below the cursor's last place.
    std::string out = Capability("sgr0") + Capability("op") + Capability("cnorm") + Capability("rmkx");
    if (const std::string cup = Capability("cup"); !cup.empty() && row >= 0 && column >= 0)
      out += tiparm(cup.c_str(), row, column);
    out += "\r\n";
    ssize_t ignored = write(STDOUT_FILENO, out.data(), out.size());
    (void)ignored;
    return exitCode;
  }

  // Reads what the terminal has for us, waiting at most timeoutMs
  // (0: no wait, negative: until something comes).
  void ReadInput(int timeoutMs) {
    const auto start = Clock::now();
    wtimeout(stdscr, timeoutMs);
    bool any = false;
    std::string bytes;  // what came at once, decoded together
    for (;;) {
      int ch = wgetch(stdscr);
      if (ch == ERR) break;
      any = true;
      if (ch >= KEY_MIN) {
        TakeBytes(bytes);
        TakeFunctionKey(ch);
      } else {
        bytes.push_back(static_cast<char>(ch));
      }
      wtimeout(stdscr, 0);
    }
    TakeBytes(bytes);
    lastPoll_ = Clock::now();
    // A wait that came back at once with nothing: the terminal may be gone.
    if (!any && timeoutMs > 0 && lastPoll_ - start < std::chrono::milliseconds(timeoutMs / 2)) CheckHangUp();
    if (resized_ && !presenting_) Present();
  }

  // A typed character that code page 437 cannot hold ends the run when the
  // program looks for a key (never in the middle of drawing), once.
  void ThrowBadKey() {
    if (badKey_ && !finished_ && !badKeyThrown_) {
      badKeyThrown_ = true;
      throw HostError(*badKey_);
    }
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
    if ((height < ScreenRows || width < ScreenColumns) && finished_) {
      // The end: what fits of the last screen, in place of the request.
      werase(stdscr);
      for (int row = 0; row < ScreenRows && row < height; ++row)
        for (int column = 0; column < ScreenColumns && column < width; ++column) DrawCell(column, row, s.At(column, row));
      curs_set(s.CursorShown() ? 1 : 0);
      wnoutrefresh(stdscr);
      doupdate();
      RingBell();
      return;
    }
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
    char size[64];
    std::snprintf(size, sizeof size, "This one is %d x %d.", width, height);
    mvwaddstr(stdscr, 0, 0, "PILK needs a terminal of at least 80 x 25 characters.");
    mvwaddstr(stdscr, 1, 0, size);
    mvwaddstr(stdscr, 2, 0, "Please enlarge it.");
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

  // Scan codes of Alt with a letter or a digit, as the PC's keyboard gives them.
  static std::optional<Key> AltKey(unsigned char c) {
    static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
    const unsigned char lower = static_cast<unsigned char>(std::tolower(c));
    for (int r = 0; r < 3; ++r) {
      if (const char* at = std::strchr(kRows[r], lower); at != nullptr && lower != 0)
        return Key{0, static_cast<std::uint8_t>(kRowStart[r] + (at - kRows[r]))};
    }
    if (c >= '1' && c <= '9') return Key{0, static_cast<std::uint8_t>(0x78 + (c - '1'))};
    if (c == '0') return Key{0, 0x81};
    if (c == '-') return Key{0, 0x82};
    if (c == '=') return Key{0, 0x83};
    return std::nullopt;
  }

  // Bytes that came together: UTF-8 characters, bytes that are no UTF-8 as
  // they are, and Esc directly followed by a key as that key with Alt.
  void TakeBytes(std::string& bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
      if (lead == 0x1B && pos + 1 < bytes.size()) {
        const unsigned char next = static_cast<unsigned char>(bytes[pos + 1]);
        if (std::optional<Key> alt = AltKey(next)) Put(*alt);
        pos += 2;  // Alt with any other key gives no key, as on the PC
        continue;
      }
      Utf8Step step = DecodeUtf8(bytes, pos);
      if (step.Raw) {
        TakeCode(static_cast<std::uint8_t>(step.Code));
      } else {
        TakeCharacter(step.Code, bytes.substr(pos, step.Length));
      }
      pos += step.Length;
    }
    bytes.clear();
  }

  void TakeFunctionKey(int ch) {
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
          if (ch == KEY_F(n)) key = keys::Function(n);
        }
        break;
    }
    if (key) Put(*key);
  }

  // Typed keys are code page 437, as memory holds DOS text: a character it
  // cannot hold is an error that names it (the run ends when the read is
  // done; the keys after it are dropped).
  void TakeCharacter(char32_t ch, const std::string& glyph) {
    std::optional<std::uint8_t> code = UnicodeToCp437(ch);
    if (!code) {
      if (!badKey_)
        badKey_ = "typed key: the character \"" + glyph + "\" (" + CodePointName(ch) + ") has no code-page-437 form";
      return;
    }
    TakeCode(*code);
  }

  void TakeCode(std::uint8_t code) {
    if (badKey_) return;
    switch (code) {
      case '\r':
      case '\n': Put(keys::Enter); return;
      case 0x7F:
      case 0x08: Put(keys::Backspace); return;
      case 0x03: RequestBreak(); gotKey_ = true; return;
      default: break;
    }
    Put(KeyForChar(code));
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
  std::optional<std::string> badKey_;
  bool badKeyThrown_ = false;
  int shownLines_ = 0, shownColumns_ = 0;
  std::map<std::pair<short, short>, short> pairs_;
  int nextPair_ = 1;
  Clock::time_point lastPresent_{};
  Clock::time_point lastPoll_{};
};

class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(Terminal* terminal) : terminal_(terminal) {}
  void Poll() override {
    terminal_->PollInput();
    terminal_->ThrowBadKey();
  }
  bool Release() override {
    terminal_->gotKey_ = false;
    terminal_->Flush();
    while (!terminal_->gotKey_ && !KeyboardBuffered() && !BreakRequested() && TerminationRequested() == 0) {
      terminal_->ReadInput(kWaitSliceMs);
      terminal_->ThrowBadKey();
    }
    terminal_->ThrowBadKey();
    return true;
  }

 private:
  Terminal* terminal_;
};

}  // namespace

void RestoreTerminalModes() noexcept {
  if (!g_haveOriginalModes) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_originalModes);
  // The keypad's normal mode, visible cursor, plain colours, a fresh line.
  ssize_t ignored = write(STDOUT_FILENO, g_keypadOff, std::strlen(g_keypadOff));
  static const char kReset[] = "\033[0m\033[?25h\r\n";
  ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
}

namespace {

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
  if (Capability("cup").empty()) {
    endwin();
    delscreen(screen);
    g_haveOriginalModes = false;
    const char* name = std::getenv("TERM");
    throw HostError(std::string("cannot use the terminal \"") + (name != nullptr ? name : "") +
                    "\": it cannot place the cursor; run PILK in a full-screen terminal");
  }
  if (const std::string off = Capability("rmkx"); off.size() < sizeof g_keypadOff)
    std::memcpy(g_keypadOff, off.c_str(), off.size() + 1);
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
    if (const std::string cup = Capability("cup"); !cup.empty()) back += tiparm(cup.c_str(), 0, 0);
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
