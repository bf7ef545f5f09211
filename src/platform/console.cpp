// The console over the text screen and the keyboard: teletype output in the
// console attribute, positioning and clearing, DOS-style buffered line input,
// single keys and waits. Every operation first acts on a pending termination
// signal; key reads and writes also on the break key.
#include "platform/console.h"

#include "platform/console_rules.h"
#include "platform/console_state.h"
#include "platform/front_end.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/stop_requests.h"
#include "platform/text_screen.h"

namespace pilk {

namespace {

struct ConsoleState {
  std::uint8_t Attribute = 0x07;
  std::uint64_t Clock = 0;
  int Bells = 0;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

static_assert(console_rules::Columns == ScreenColumns && console_rules::Rows == ScreenRows);

void Changed() { CurrentFrontEnd().ScreenChanged(); }

// The text screen as the teletype rules write it.
struct TeletypeScreen {
  TextScreen& S;
  void Bell() {
    ++State().Bells;
    CurrentFrontEnd().Bell();
  }
  void ScrollUp() { S.ScrollUp(State().Attribute); }
  void Put(std::uint8_t row, std::uint8_t column, std::uint8_t c) {
    S.Put(TextScreen::Index(column, row), ScreenCell{c, State().Attribute});
  }
  void MoveTo(std::uint8_t row, std::uint8_t column) {
    S.SetPosition(row, column);
    Changed();
  }
};

// Teletype output of one byte, without looking at stop requests.
void PutTeletype(std::uint8_t c) {
  TeletypeScreen screen{Screen()};
  console_rules::Teletype(screen, screen.S.Row(), screen.S.Column(), c);
}

// The next key, waiting for it as the key source rules; the break key (and
// a source with no more keys while the program waits) stops the program.
Key WaitKey() {
  for (;;) {
    ActOnStopRequests(true);
    if (std::optional<Key> k = KeyboardTryTake()) {
      if (*k == keys::CtrlC) BreakStop();
      return *k;
    }
    CurrentFrontEnd().Flush();
    if (!KeyboardRelease()) {
      ActOnStopRequests(true);
      BreakStop();
    }
  }
}

}  // namespace

void ConsoleReset() { State() = ConsoleState{}; }

void ConsoleWriteRaw(const char* text) {
  for (; *text != 0; ++text) PutTeletype(static_cast<std::uint8_t>(*text));
}

}  // namespace pilk

using namespace pilk;

void ConsoleOpen() {
  ActOnStopRequests(false);
  const TextScreen& s = Screen();
  std::uint8_t row = s.Row() < ScreenRows ? s.Row() : ScreenRows - 1;
  std::uint8_t column = s.Column() < ScreenColumns ? s.Column() : ScreenColumns - 1;
  pilk::State().Attribute = static_cast<std::uint8_t>(s.At(column, row).Attr & 0x7F);
}

std::uint8_t ConsoleAttribute() { return pilk::State().Attribute; }

void ConsoleWriteChar(std::uint8_t c) {
  ActOnStopRequests(true);
  PutTeletype(c);
}

void ConsoleWrite(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ConsoleWriteChar(bytes[i]);
}

void ConsoleWriteLine() {
  ConsoleWriteChar(console_rules::Return);
  ConsoleWriteChar(console_rules::LineFeed);
}

void ConsoleGotoXY(std::uint8_t column, std::uint8_t row) {
  ActOnStopRequests(false);
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  Screen().SetPosition(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(column - 1));
  Changed();
}

std::uint8_t ConsoleWhereX() {
  ActOnStopRequests(false);
  return static_cast<std::uint8_t>(Screen().Column() + 1);
}

std::uint8_t ConsoleWhereY() {
  ActOnStopRequests(false);
  return static_cast<std::uint8_t>(Screen().Row() + 1);
}

// Clearing is no text output: a pending break key waits for the next write
// or key read.
void ConsoleClearScreen() {
  ActOnStopRequests(false);
  TextScreen& s = Screen();
  s.Fill(0, ScreenCell{0x20, pilk::State().Attribute}, ScreenCells);
  s.SetPosition(0, 0);
  Changed();
}

void ConsoleClearEol() {
  ActOnStopRequests(false);
  TextScreen& s = Screen();
  if (s.Row() < ScreenRows && s.Column() < ScreenColumns) {
    s.Fill(TextScreen::Index(s.Column(), s.Row()), ScreenCell{0x20, pilk::State().Attribute},
           ScreenColumns - s.Column());
    Changed();
  }
}

std::size_t ConsoleReadLine(std::uint8_t* buffer) {
  ActOnStopRequests(true);
  // The second byte of an extended key read before is not part of a line.
  KeyboardPendingScan().reset();
  return console_rules::ReadLine(buffer, WaitKey);
}

std::uint8_t ConsoleReadKey() {
  ActOnStopRequests(true);
  std::optional<std::uint8_t>& pending = KeyboardPendingScan();
  if (pending) {
    std::uint8_t scan = *pending;
    pending.reset();
    return scan;
  }
  Key k = WaitKey();
  if (k.Ascii == 0) pending = k.Scan;
  return k.Ascii;
}

bool ConsoleKeyPressed() {
  ActOnStopRequests(false);
  return KeyboardWaiting();
}

void ConsoleDelay(std::uint16_t milliseconds) {
  ActOnStopRequests(false);
  pilk::State().Clock += milliseconds;
  CurrentFrontEnd().Flush();
  CurrentFrontEnd().Delay(milliseconds);
}

namespace pilk {
std::uint64_t ConsoleClock() { return State().Clock; }
int ConsoleBells() { return State().Bells; }
}  // namespace pilk
