// The keyboard buffer and the source it takes keys from.
#include "platform/keyboard.h"

#include <deque>

namespace pilk {

Key keys::Function(int n) {
  if (n >= 1 && n <= 10) return Key{0, static_cast<std::uint8_t>(0x3A + n)};
  if (n == 11 || n == 12) return Key{0, static_cast<std::uint8_t>(0x85 + (n - 11))};
  return Key{};
}

Key KeyForChar(std::uint8_t c) {
  switch (c) {
    case 0x00: return Key{0, 0x03};
    case 0x03: return keys::CtrlC;
    case 0x08: return keys::Backspace;
    case 0x09: return keys::Tab;
    case 0x0D: return keys::Enter;
    case 0x1A: return keys::CtrlZ;
    case 0x1B: return keys::Esc;
    default: return Key{c, 0};
  }
}

// --- The keyboard ------------------------------------------------------------

namespace {

struct KeyboardState {
  std::deque<Key> Buffer;
  std::optional<std::uint8_t> PendingScan;
  std::unique_ptr<KeySource> Source;
};

KeyboardState& State() {
  static KeyboardState state;
  return state;
}

}  // namespace

void KeyboardReset() {
  KeyboardState& s = State();
  s.Buffer.clear();
  s.PendingScan.reset();
  s.Source.reset();
}

void KeyboardSetSource(std::unique_ptr<KeySource> source) {
  KeyboardState& s = State();
  s.Buffer.clear();
  s.PendingScan.reset();
  s.Source = std::move(source);
  if (s.Source) s.Source->Start();
}

void KeyboardPut(Key key) { State().Buffer.push_back(key); }

void KeyboardFlush() {
  State().Buffer.clear();
  State().PendingScan.reset();
}

bool KeyboardWaiting() {
  KeyboardState& s = State();
  if (s.Source) s.Source->Poll();
  return s.PendingScan.has_value() || !s.Buffer.empty();
}

bool KeyboardBuffered() {
  const KeyboardState& s = State();
  return s.PendingScan.has_value() || !s.Buffer.empty();
}

std::optional<Key> KeyboardTryTake() {
  KeyboardState& s = State();
  if (s.Source) s.Source->Poll();
  if (s.Buffer.empty()) return std::nullopt;
  Key k = s.Buffer.front();
  s.Buffer.pop_front();
  if (s.Source) s.Source->KeyTaken();
  return k;
}

bool KeyboardRelease() {
  KeyboardState& s = State();
  return s.Source && s.Source->Release();
}

std::optional<std::uint8_t>& KeyboardPendingScan() { return State().PendingScan; }

}  // namespace pilk
