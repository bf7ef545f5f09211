// The keyboard buffer and the source it takes keys from.
#include "platform/keyboard.h"

#include <deque>

#include "platform/front_end.h"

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

// The buffer; the source is held with the front end (platform/front_end.h).
namespace {

struct KeyboardState {
  std::deque<Key> Buffer;
  std::optional<std::uint8_t> PendingScan;
};

KeyboardState& State() {
  static KeyboardState state;
  return state;
}

KeySource* Source() { return FrontEndSlot().Keys.get(); }

}  // namespace

void KeyboardSetSource(std::unique_ptr<KeySource> source) {
  KeyboardState& keyboard = State();
  keyboard.Buffer.clear();
  keyboard.PendingScan.reset();
  FrontEndSlot().Keys = std::move(source);
  if (Source() != nullptr) Source()->Start();
}

void KeyboardPut(Key key) { State().Buffer.push_back(key); }

void KeyboardFlush() {
  State().Buffer.clear();
  State().PendingScan.reset();
}

bool KeyboardWaiting() {
  KeyboardState& keyboard = State();
  if (KeySource* source = Source()) source->Poll();
  return keyboard.PendingScan.has_value() || !keyboard.Buffer.empty();
}

bool KeyboardBuffered() {
  const KeyboardState& keyboard = State();
  return keyboard.PendingScan.has_value() || !keyboard.Buffer.empty();
}

std::optional<Key> KeyboardTryTake() {
  KeyboardState& keyboard = State();
  if (KeySource* source = Source()) source->Poll();
  if (keyboard.Buffer.empty()) return std::nullopt;
  Key key = keyboard.Buffer.front();
  keyboard.Buffer.pop_front();
  if (KeySource* source = Source()) source->KeyTaken();
  return key;
}

bool KeyboardRelease() {
  KeySource* source = Source();
  return source != nullptr && source->Release();
}

std::optional<std::uint8_t>& KeyboardPendingScan() { return State().PendingScan; }

}  // namespace pilk
