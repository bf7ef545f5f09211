// The host's command line: `pilk [HOST OPTION]... [--] [WORD]...`. Host
// options are taken only at the front, up to "--" or the first word that is
// not one; every word after them belongs to PILK's own command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pilk {

struct HostOptions {
  std::optional<std::string> Machine;
  std::optional<std::string> Keys;
  std::optional<std::string> Screen;
  std::optional<std::string> ExportDir;
  std::optional<std::string> Format;         // --list-hits: "json" or "text"
  std::optional<std::string> Records;        // a recovery file to read back
  std::optional<std::string> RecordText;     // the number of the record whose text is written
  std::optional<std::string> Output;         // where that text goes
  std::optional<std::string> Encoding;       // its form: "utf8" or "cp437"
  std::optional<std::string> CaptureSocket;  // --capture-qemu SOCKET FILE
  std::optional<std::string> CaptureFile;
  bool ListHits = false;
  bool Describe = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Words;  // as given (UTF-8)
  std::string HelpText;            // filled when Help is set
};

// Throws pilk::HostError (an unknown option, a missing value, ...).
HostOptions ParseHostCommandLine(int argc, const char* const* argv);

// The words in code page 437, joined by single blanks. Throws
// pilk::HostError naming a character code page 437 cannot hold.
std::string CommandTailOf(const std::vector<std::string>& words);

}  // namespace pilk
