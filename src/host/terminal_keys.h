// The terminal's keys as the PC's: a pure decoder from what the terminal
// sends (bytes, and the keys ncurses recognised) to the PC's keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace pilk {

// One thing the terminal's input means.
struct TerminalInput {
  enum class Kind {
    Key,            // Typed: a key for the keyboard buffer
    Break,          // the break key (Ctrl+C that reached us as a byte)
    Resize,         // the terminal changed its size
    NoCodePage437,  // a character the PC's keyboard cannot type
  };
  Kind What = Kind::Key;
  Key Typed{};
  char32_t Character = 0;  // NoCodePage437: the character
  std::string Glyph;       // NoCodePage437: its bytes as typed
  friend bool operator==(const TerminalInput&, const TerminalInput&) = default;
};

// Bytes that came from the terminal together: UTF-8 characters in code
// page 437, bytes that are no UTF-8 as they are, CR and LF as Enter, DEL
// and BS as Backspace, Ctrl+C as the break key, and Esc directly followed
// by a letter or a digit as that key with Alt (the PC's extended key; Alt
// with any other key gives nothing, as on the PC). A lone Esc is Esc.
std::vector<TerminalInput> DecodeTerminalBytes(std::string_view bytes);

// A key ncurses recognised (one of its KEY_ codes): the PC's key, a resize,
// or nothing for a key the PC has not.
std::optional<TerminalInput> DecodeCursesKey(int code);

}  // namespace pilk
