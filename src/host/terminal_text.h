// Text shown on a terminal: bytes that came from memory or a file, so that
// none of them drives the terminal (sets its title or clipboard, moves its
// cursor).
#pragma once

#include <string>
#include <string_view>

namespace pilk {

// The text in Printable's form (every control byte, every C1 control and
// every byte that is no UTF-8 as \xNN), line feeds and tabs kept as they
// are. Given in pieces, it comes out as the whole would: a UTF-8 sequence
// cut at a piece's end waits for the rest.
class TerminalText {
 public:
  // Appends to out what can be shown of the text so far.
  void Add(std::string_view text, std::string& out);
  // The end of the text: what was held back.
  void Finish(std::string& out);

 private:
  std::string held_;  // the start of a UTF-8 sequence that may go on
};

}  // namespace pilk
