// The key-script parser and the key sources of the headless front end.
#include "host/script_keys.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "host/cp437.h"
#include "platform/front_end.h"
#include "platform/machine.h"
#include "platform/stop_requests.h"

namespace pilk {

// --- Key scripts -------------------------------------------------------------

namespace {

// Feeds the emulated keyboard without a person at it, from a key script or from a byte stream. A
// script is parsed whole into a list of keys before it is used, so a mistake in it throws before
// any key is released. ScriptKeys then hands the list out one by one, while StreamKeys decodes
// bytes as they are asked for. Both end in KeyboardPut for a key or RequestBreak for Ctrl+C, which
// is a request and not a key.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<ScriptKey> NamedKey(std::string_view name) {
  const std::string n = Lower(name);
  struct Named {
    const char* Name;
    Key Typed;
  };
  static const Named kNames[] = {
      {"enter", keys::Enter}, {"esc", keys::Esc},     {"backspace", keys::Backspace},
      {"tab", keys::Tab},     {"ctrlz", keys::CtrlZ}, {"up", keys::Up},
      {"down", keys::Down},   {"left", keys::Left},   {"right", keys::Right},
      {"home", keys::Home},   {"end", keys::End},     {"pgup", keys::PgUp},
      {"pgdn", keys::PgDn},   {"ins", keys::Ins},     {"del", keys::Del},
  };
  for (const Named& k : kNames) {
    if (n == k.Name) return ScriptKey{k.Typed, false, false};
  }
  // Break has no Key of its own: the flag makes Release call RequestBreak and ignore the empty
  // Key.
  if (n == "break") return ScriptKey{Key{}, false, true};
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < n.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(n[i]))) return std::nullopt;
      number = number * 10 + (n[i] - '0');
    }
    // Takes f1 to f12: "f12" builds 1 * 10 + 2. The test for a leading zero refuses "f05", and
    // "f0" and "f13" fall through to unknown.
    if (n[1] != '0' && number >= 1 && number <= 12) return ScriptKey{keys::Function(number), false, false};
  }
  return std::nullopt;
}

// A key script being read: the keys so far and whether the next is typed
// ahead.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view script) : script_(script) {}

  // For one call per reader, as the keys are moved out at the end. Each branch moves pos_ past
  // what it read.
  std::vector<ScriptKey> Read() {
    while (pos_ < script_.size()) {
      const char c = script_[pos_];
      if (c == '{') {
        ReadBraces();
      } else if (c == '\r' || c == '\n') {
        // CR LF is one Enter, so a script with either kind of line end types the same keys.
        pos_ += (c == '\r' && pos_ + 1 < script_.size() && script_[pos_ + 1] == '\n') ? 2 : 1;
        Add(ScriptKey{keys::Enter});
      } else {
        ReadCharacter();
      }
    }
    if (ahead_) throw HostError("key script: {Ahead} at the end has no key after it");
    return std::move(keys_);
  }

 private:
  // Every key passes through here, so {Ahead} marks just the one key after it, be it a character,
  // a named key or a line end.
  void Add(ScriptKey k) {
    k.Ahead = ahead_;
    ahead_ = false;
    keys_.push_back(k);
  }

  // "{{", "{Ahead}" or a named key.
  void ReadBraces() {
    // Tested before the search for "}", since "{{" stands for a brace and needs no closing.
    if (pos_ + 1 < script_.size() && script_[pos_ + 1] == '{') {
      Add(ScriptKey{Key{'{', 0}});
      pos_ += 2;
      return;
    }
    const std::size_t close = script_.find('}', pos_ + 1);
    // A "{" before the next "}" means the first was left open: "{up {down}" is reported at its
    // first brace rather than as an unknown key.
    const std::size_t nextOpen = script_.find('{', pos_ + 1);
    if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
      throw HostError("key script: \"{\" at character " + std::to_string(pos_ + 1) +
                      " is not closed by \"}\" (write \"{{\" for a brace)");
    }
    const std::string_view name = script_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    if (Lower(name) == "ahead") {
      // Adds no key, so a second {Ahead} straight after changes nothing.
      ahead_ = true;
      return;
    }
    std::optional<ScriptKey> key = NamedKey(name);
    if (!key) throw HostError("key script: unknown key {" + std::string(name) + "}");
    Add(*key);
  }

  // A character (UTF-8 in code page 437, or a byte that is no UTF-8) is the
  // key that types it; Ctrl+C is the break key.
  void ReadCharacter() {
    const Utf8Step step = DecodeUtf8(script_, pos_);
    const std::string glyph(script_.substr(pos_, step.Length));
    pos_ += step.Length;
    // Right as it stands only for a raw byte, which is taken as a code page 437 code; a decoded
    // character gets its mapped code below.
    std::uint8_t code = static_cast<std::uint8_t>(step.Code);
    if (!step.Raw) {
      std::optional<std::uint8_t> mapped = UnicodeToCp437(step.Code);
      if (!mapped) {
        throw HostError("key script: the character \"" + glyph + "\" (" + CodePointName(step.Code) +
                        ") has no code-page-437 form");
      }
      code = *mapped;
    }
    const Key typed = KeyForChar(code);
    Add(typed == keys::CtrlC ? ScriptKey{Key{}, false, true} : ScriptKey{typed});
  }

  std::string_view script_;
  std::size_t pos_ = 0;
  bool ahead_ = false;
  std::vector<ScriptKey> keys_;
};

}  // namespace

std::vector<ScriptKey> ParseKeyScript(std::string_view script) { return ScriptReader(script).Read(); }

// --- Key sources -------------------------------------------------------------

namespace {

void Release(const ScriptKey& k) {
  if (k.Break) {
    RequestBreak();
  } else {
    KeyboardPut(k.Typed);
  }
}

// Both ways of releasing share next_, so keys go out in script order and once each. For
// "a{Ahead}b", Release puts a, and the next KeyTaken puts b without waiting for another Release.
class ScriptKeys final : public KeySource {
 public:
  explicit ScriptKeys(std::vector<ScriptKey> script) : script_(std::move(script)) {}
  // A first key typed ahead is waiting from the start.
  void Start() override { ReleaseAhead(); }
  bool Release() override {
    if (next_ >= script_.size()) return false;
    // The qualified name is needed: inside the class, Release means this member.
    pilk::Release(script_[next_++]);
    return true;
  }
  void KeyTaken() override { ReleaseAhead(); }

 private:
  void ReleaseAhead() {
    // At most one key a call; a chain of keys typed ahead moves on by one with each KeyTaken.
    if (next_ < script_.size() && script_[next_].Ahead) pilk::Release(script_[next_++]);
  }
  std::vector<ScriptKey> script_;
  std::size_t next_ = 0;
};

class StreamKeys final : public KeySource {
 public:
  explicit StreamKeys(int fd) : fd_(fd) {}
  bool Release() override {
    for (;;) {
      if (!Fill(1)) return false;
      const unsigned char lead = static_cast<unsigned char>(pending_[0]);
      // The flag outlives the call, so a line feed that arrives in a later read is still joined to
      // its carriage return. It is cleared here, so "\r\n\n" gives two Enters.
      if (lead == '\n' && afterCr_) {
        afterCr_ = false;
        pending_.erase(0, 1);
        continue;
      }
      afterCr_ = lead == '\r';
      if (lead == '\r' || lead == '\n') {
        pending_.erase(0, 1);
        KeyboardPut(keys::Enter);
        return true;
      }
      // Enough bytes for the longest sequence the lead byte announces.
      std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // The result does not matter, as a byte is already pending. If the stream ends inside a
      // sequence, the decoder gets what there is.
      Fill(want);
      Utf8Step step = DecodeUtf8(pending_, 0);
      pending_.erase(0, step.Length);
      std::optional<std::uint8_t> code =
          step.Raw ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(step.Code)) : UnicodeToCp437(step.Code);
      if (!code) {
        // A key the PC's keyboard cannot type, as on the terminal: the bell,
        // and the key is dropped.
        CurrentFrontEnd().Bell();
        continue;
      }
      Key typed = KeyForChar(*code);
      if (typed == keys::CtrlC) {
        RequestBreak();
      } else {
        KeyboardPut(typed);
      }
      return true;
    }
  }

 private:
  // Reads until at least n bytes are pending or the stream ends.
  bool Fill(std::size_t n) {
    while (pending_.size() < n && !ended_) {
      char buf[256];
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && errno == EINTR) {
        // A signal that asked for a break or an end must not be followed by another blocking read,
        // so control goes back to the caller.
        if (BreakRequested() || TerminationRequested() != 0) return !pending_.empty();
        continue;
      }
      // A read error counts as the end of the stream; bytes already pending are still delivered.
      if (got <= 0) {
        ended_ = true;
        break;
      }
      pending_.append(buf, static_cast<std::size_t>(got));
    }
    // True means that something is pending, not that n bytes are.
    return !pending_.empty();
  }
  int fd_;
  std::string pending_;
  bool ended_ = false;
  bool afterCr_ = false;
};

}  // namespace

std::unique_ptr<KeySource> MakeScriptKeys(std::vector<ScriptKey> script) {
  return std::make_unique<ScriptKeys>(std::move(script));
}

// The source reads fd but does not close it, so the caller keeps it open while keys are wanted.
std::unique_ptr<KeySource> MakeStreamKeys(int fd) { return std::make_unique<StreamKeys>(fd); }

}  // namespace pilk

void KeyboardSetScript(std::string_view script) {
  // The script is parsed before the source is set, so one that throws leaves the current source in
  // place.
  pilk::KeyboardSetSource(pilk::MakeScriptKeys(pilk::ParseKeyScript(script)));
}
