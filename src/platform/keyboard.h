// The keyboard: the buffer of keys typed and not yet read and the source
// keys come from (a key script, a stream of plain keys, the terminal).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pilk {

// A key as the BIOS hands it over: its character (0 for an extended key)
// and its scan code.
struct Key {
  std::uint8_t Ascii = 0;
  std::uint8_t Scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

namespace keys {
inline constexpr Key Enter{0x0D, 0x1C};
inline constexpr Key Esc{0x1B, 0x01};
inline constexpr Key Backspace{0x08, 0x0E};
inline constexpr Key Tab{0x09, 0x0F};
inline constexpr Key CtrlZ{0x1A, 0x2C};
inline constexpr Key CtrlC{0x03, 0x2E};  // the break key when read
inline constexpr Key Up{0, 0x48};
inline constexpr Key Down{0, 0x50};
inline constexpr Key Left{0, 0x4B};
inline constexpr Key Right{0, 0x4D};
inline constexpr Key Home{0, 0x47};
inline constexpr Key End{0, 0x4F};
inline constexpr Key PgUp{0, 0x49};
inline constexpr Key PgDn{0, 0x51};
inline constexpr Key Ins{0, 0x52};
inline constexpr Key Del{0, 0x53};
// F1-F10 are scan codes 0x3B-0x44, F11 and F12 0x85 and 0x86.
Key Function(int n);
}  // namespace keys

// The key that types code-page-437 character c: Enter, Esc, Backspace, Tab
// and Ctrl+Z with their scan codes, 0 as Ctrl+2 (0 then scan code 3), any
// other as the character itself.
Key KeyForChar(std::uint8_t c);

// Where keys come from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The source has become the keyboard's (its buffer is empty).
  virtual void Start() {}
  // Moves keys already typed into the buffer, without waiting.
  virtual void Poll() {}
  // The program waits for a key and none is waiting: puts the next key into
  // the buffer (or presses the break key), waiting for it if it must.
  // Returns false when no key will ever come.
  virtual bool Release() = 0;
  // A key has been taken out of the buffer.
  virtual void KeyTaken() {}
};

// The keyboard's state. SetFrontEnd (platform/front_end.h) sets the source
// with the front end it reads through and empties the keyboard; this
// replaces the source alone (a key script or a stream, which reads through
// no front end), emptying the keyboard too. Null: no source, and waiting
// then finds no key.
void KeyboardSetSource(std::unique_ptr<KeySource> source);
void KeyboardPut(Key key);
// Empties the buffer (and the second byte of an extended key).
void KeyboardFlush();
// True when a key (or the second byte of an extended key) is waiting.
bool KeyboardWaiting();
// Whether a key is in the buffer, without asking the source for more.
bool KeyboardBuffered();
// Takes the first key out of the buffer (none when it is empty).
std::optional<Key> KeyboardTryTake();
// The program waits with no key waiting: the source releases the next one.
// False when no key will ever come.
bool KeyboardRelease();
// The second byte of an extended key read one byte at a time.
std::optional<std::uint8_t>& KeyboardPendingScan();

}  // namespace pilk
