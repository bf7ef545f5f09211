// Keys for the headless front end: the key-script language of --keys and
// plain keys read from a stream (piped standard input).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace pilk {

// One key of a key script.
struct ScriptKey {
  Key Typed;
  bool Ahead = false;  // typed ahead: waiting as soon as the key before it is read
  bool Break = false;  // the break key
  friend bool operator==(const ScriptKey&, const ScriptKey&) = default;
};

// Parses a key script: each character is the key that types it (UTF-8,
// turned into code page 437; CR, LF and CR LF are Enter), named keys in
// braces, "{{" for a brace, "{Ahead}" before a key. Throws pilk::HostError
// on an unknown name, an unclosed brace, a dangling {Ahead} or a character
// code page 437 cannot hold.
std::vector<ScriptKey> ParseKeyScript(std::string_view script);

// Keys of a parsed key script, held until the program waits for them.
std::unique_ptr<KeySource> MakeScriptKeys(std::vector<ScriptKey> script);
// Plain keys read from a file descriptor (UTF-8; CR, LF and CR LF are
// Enter; a character code page 437 cannot hold sounds the front end's bell
// and is dropped, as a typed one is).
std::unique_ptr<KeySource> MakeStreamKeys(int fd);

}  // namespace pilk

// Gives the keyboard as a key script (as --keys). Throws pilk::HostError on a
// malformed script.
void KeyboardSetScript(std::string_view script);
