// Host options with CLI11, after the split between host options and words.
// Every option is listed once, in kHostOptions: the split, CLI11 and the
// help text all read that list.
#include "host/host_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <string_view>

#include "host/cp437.h"
#include "platform/machine.h"

namespace pilk {

namespace {

// A host option: its names (CLI11's form, "-h,--help"), the name of its
// value (empty for a flag), its help line, and where it is kept; an option
// of two values keeps the second in Second.
struct HostOption {
  std::string_view Names;
  std::string_view ValueName;
  std::string_view Help;
  std::optional<std::string> HostOptions::*Value = nullptr;
  bool HostOptions::*Flag = nullptr;
  std::optional<std::string> HostOptions::*Second = nullptr;
};

constexpr HostOption kHostOptions[] = {
    {"--machine", "PATH",
     "the machine to search: a raw memory image, an ELF core or a snapshot (.json); without it, the built-in "
     "demo machine",
     &HostOptions::Machine},
    {"--keys", "SCRIPT", "run headless with the keyboard given as a key script", &HostOptions::Keys},
    {"--screen", "FILE",
     "at the end of the run, write the screen (glyphs, cursor, attributes) to FILE; a FILE ending in .png gets a "
     "picture of it",
     &HostOptions::Screen},
    {"--describe", "", "print what the machine holds and exit", nullptr, &HostOptions::Describe},
    {"--export-machine", "DIR", "write the machine as a snapshot into DIR and exit", &HostOptions::ExportDir},
    {"--list-hits", "", "list every hit the dialogue would ask about, without asking, and exit", nullptr,
     &HostOptions::ListHits},
    {"--format", "FORMAT", "the --list-hits form: json (one object a line) or text; default: text on a terminal",
     &HostOptions::Format},
    {"--records", "FILE", "list the records of the recovery file FILE and exit", &HostOptions::Records},
    {"--record-text", "N",
     "write the text of record N of the --records file (default PIL.K) and exit: the text alone, in UTF-8",
     &HostOptions::RecordText},
    {"--output", "FILE", "with --record-text: write the text to FILE", &HostOptions::Output},
    {"--encoding", "NAME",
     "with --record-text: utf8 (the default) or cp437 (the bytes as saved, zero runs dropped, line ends LF)",
     &HostOptions::Encoding},
    {"--capture-qemu", "SOCKET FILE",
     "take the RAM of the running QEMU guest whose human monitor listens on the Unix socket SOCKET into the raw "
     "image FILE, describe it and exit",
     &HostOptions::CaptureSocket, nullptr, &HostOptions::CaptureFile},
    {"-h,--help", "", "show this help and exit", nullptr, &HostOptions::Help},
    {"-V,--version", "", "print the version and exit", nullptr, &HostOptions::Version},
};

// The options that only print or write and exit: they take no words.
constexpr std::string_view kWordlessOptions[] = {"--describe",     "--export-machine", "--version",
                                                 "--capture-qemu", "--records",        "--record-text"};

constexpr std::size_t kHelpWidth = 80;

constexpr std::string_view kHelpHead =
    "Usage: pilk [HOST OPTION]... [--] [WORD]...\n"
    "PILK rescues lost text from a PC's memory: it searches the memory for a phrase\n"
    "of the text and appends what it finds to the file PIL.K in the current folder.\n"
    "\n"
    "The words are the phrase; without words, PILK asks for it. Host options come\n"
    "first: the first word that is not one, or --, ends them, so that\n"
    "`pilk -- --x` searches for \"--x\".\n"
    "\n"
    "Host options:\n";

constexpr std::string_view kHelpTail =
    "\n"
    "Exit status:\n"
    "  0    the run ended with its closing message (or the help, version,\n"
    "       description or export was given)\n"
    "  1    a listing of hits (--list-hits) found no hit\n"
    "  2    a host error: a bad option or word, a machine file that cannot be used\n"
    "  5    run-time error 5: PIL.K cannot be opened\n"
    "  101  run-time error 101: PIL.K cannot be written (a full disk)\n"
    "  129  the terminal hung up\n"
    "  143  ended by SIGTERM\n"
    "  255  the break key (Ctrl+C), or a key script used up\n"
    "\n"
    "The manual: man pilk. More in README.md and docs/, in PILK's source or, where\n"
    "it is installed, in share/doc/pilk.\n";
constexpr std::size_t kHostOptionCount = sizeof kHostOptions / sizeof kHostOptions[0];

// True when name is one of the comma-separated names.
bool Named(std::string_view names, std::string_view name) {
  for (std::size_t start = 0; start <= names.size();) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    if (names.substr(start, comma - start) == name) return true;
    start = comma + 1;
  }
  return false;
}

const HostOption* FindHostOption(std::string_view name) {
  for (const HostOption& entry : kHostOptions) {
    if (Named(entry.Names, name)) return &entry;
  }
  return nullptr;
}

// "-h, --help" from "-h,--help", with the value's name.
std::string ShownNames(const HostOption& entry) {
  std::string shown;
  for (char c : entry.Names) shown += c == ',' ? std::string(", ") : std::string(1, c);
  if (!entry.ValueName.empty()) shown += " " + std::string(entry.ValueName);
  return shown;
}

// text cut into lines of at most width - indent characters at blanks, each
// line after the first indented.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t blank = std::min(text.find(' ', start), text.size());
    std::string_view word = text.substr(start, blank - start);
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
    start = blank + 1;
  }
  return out + line + "\n";
}

std::string HelpText() {
  std::size_t column = 0;
  for (const HostOption& entry : kHostOptions) column = std::max(column, ShownNames(entry).size());
  column += 2 + 3;  // the indent, and room before the description
  std::string text(kHelpHead);
  for (const HostOption& entry : kHostOptions) {
    std::string names = "  " + ShownNames(entry);
    text += names + std::string(column - names.size(), ' ') + Wrapped(entry.Help, column, kHelpWidth);
  }
  return text + std::string(kHelpTail);
}

// Values go to CLI11 behind a mark, so that an empty value or one that
// starts with "-" is taken as given.
constexpr std::string_view kValueMark = "value:";

std::string Unmarked(const std::string& value) { return value.substr(kValueMark.size()); }

bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

struct SplitCommandLine {
  std::vector<std::string> HostArgs{"pilk"};  // for CLI11, values joined as --name=value
  std::vector<std::string> Words;
  int FirstWord = 0;                                                 // its index in argv
  bool AfterDashes = false;                                          // "--" stood before the words
  std::array<std::optional<std::string>, kHostOptionCount> Seconds;  // second values, by option
};

// Host options up to "--" or the first word that is not one; the rest are
// PILK's words.
SplitCommandLine SplitHostOptions(int argc, const char* const* argv) {
  SplitCommandLine split;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      split.AfterDashes = true;
      break;
    }
    if (!LooksLikeOption(arg)) break;
    const std::string_view name = arg.substr(0, arg.find('='));
    const HostOption* entry = FindHostOption(name);
    if (entry == nullptr) {
      throw HostError("unknown option " + std::string(arg) + " (to search for it, run: pilk -- " + std::string(arg) +
                      ")");
    }
    const std::string marked = std::string(name) + "=" + std::string(kValueMark);
    if (entry->ValueName.empty()) {
      if (name.size() < arg.size()) throw HostError(std::string(name) + " takes no value (" + std::string(arg) + ")");
      split.HostArgs.emplace_back(arg);
    } else if (name.size() < arg.size()) {
      split.HostArgs.push_back(marked + std::string(arg.substr(name.size() + 1)));
    } else if (i + 1 < argc) {
      split.HostArgs.push_back(marked + argv[++i]);
    } else {
      split.HostArgs.emplace_back(arg);
    }
    if (entry->Second != nullptr) {
      if (i + 1 >= argc || split.HostArgs.back() == arg) {
        throw HostError(std::string(name) + " needs two values: " + std::string(entry->ValueName));
      }
      split.Seconds[static_cast<std::size_t>(entry - kHostOptions)] = argv[++i];
    }
  }
  split.FirstWord = i;
  for (; i < argc; ++i) split.Words.emplace_back(argv[i]);
  return split;
}

// A word that is a host option (or --name=value of one) came after the
// first word, where it would be searched for: options go first, as the
// user surely meant; after "--" every word is a word.
void RefuseOptionsAmongWords(const SplitCommandLine& split, const char* const* argv) {
  if (split.AfterDashes) return;
  for (std::size_t w = 0; w < split.Words.size(); ++w) {
    const std::string& word = split.Words[w];
    const std::string_view name = std::string_view(word).substr(0, word.find('='));
    const HostOption* entry = LooksLikeOption(word) ? FindHostOption(name) : nullptr;
    if (entry == nullptr) continue;
    // The command line with the option (and its value) moved to the front,
    // and with "--" before the words.
    std::size_t taken = 1;
    if (!entry->ValueName.empty() && name.size() == word.size() && w + 1 < split.Words.size())
      taken = entry->Second != nullptr && w + 2 < split.Words.size() ? 3 : 2;
    std::string front = "pilk", dashed = "pilk";
    for (int a = 1; a < split.FirstWord; ++a) {
      front += " " + std::string(argv[a]);
      dashed += " " + std::string(argv[a]);
    }
    for (std::size_t k = w; k < w + taken; ++k) front += " " + split.Words[k];
    dashed += " --";
    for (std::size_t k = 0; k < split.Words.size(); ++k) {
      if (k < w || k >= w + taken) front += " " + split.Words[k];
      dashed += " " + split.Words[k];
    }
    std::string message = "\"" + word;
    message +=
        "\" comes after the phrase's first word, where it would be searched for: host options go before the "
        "words (";
    message += front;
    message += "); to search for it, put -- before the words (";
    message += dashed;
    message += ')';
    throw HostError(message);
  }
}

// The CLI11 application over kHostOptions: flags land in options, values in
// values (still marked), each value option's CLI11 option in given.
void AddHostOptions(CLI::App& app, HostOptions& options, std::array<std::string, kHostOptionCount>& values,
                    std::array<CLI::Option*, kHostOptionCount>& given) {
  for (std::size_t k = 0; k < kHostOptionCount; ++k) {
    const HostOption& entry = kHostOptions[k];
    const std::string names(entry.Names), help(entry.Help);
    if (entry.Flag == &HostOptions::Help) {
      app.set_help_flag(names, help);
    } else if (entry.Flag != nullptr) {
      app.add_flag(names, options.*entry.Flag, help);
    } else {
      given[k] = app.add_option(names, values[k], help)->type_name(std::string(entry.ValueName));
    }
  }
}

// The options that only print or write and exit take no words: a word
// after them would be a phrase that is never searched for.
void RefuseWordsAfterWordlessOptions(const HostOptions& options) {
  if (options.Words.empty()) return;
  const bool given[] = {
      options.Describe, options.ExportDir.has_value(), options.Version, options.CaptureSocket.has_value(),
      // With --list-hits the words are its phrase, and the
      // records options are refused beside it as another command.
      options.Records.has_value() && !options.ListHits, options.RecordText.has_value() && !options.ListHits};
  for (std::size_t k = 0; k < sizeof given / sizeof given[0]; ++k) {
    if (!given[k]) continue;
    const std::string name(kWordlessOptions[k]);
    std::string message = name + " searches nothing, so it takes no words: \"";
    for (std::size_t w = 0; w < options.Words.size(); ++w) {
      if (w > 0) message += ' ';
      message += options.Words[w];
    }
    message += "\" (to search, leave out ";
    message += name;
    message += ')';
    throw HostError(message);
  }
}

}  // namespace

HostOptions ParseHostCommandLine(int argc, const char* const* argv) {
  SplitCommandLine split = SplitHostOptions(argc, argv);
  RefuseOptionsAmongWords(split, argv);
  HostOptions options;
  options.Words = std::move(split.Words);
  CLI::App app{"", "pilk"};
  std::array<std::string, kHostOptionCount> values;
  std::array<CLI::Option*, kHostOptionCount> given{};
  AddHostOptions(app, options, values, given);

  std::vector<const char*> cargv;
  for (const std::string& a : split.HostArgs) cargv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(cargv.size()), cargv.data());
  } catch (const CLI::CallForHelp&) {
    options.Help = true;
    options.HelpText = HelpText();
    return options;
  } catch (const CLI::ParseError& e) {
    throw HostError(e.what());
  }
  for (std::size_t k = 0; k < kHostOptionCount; ++k) {
    if (given[k] != nullptr && *given[k]) options.*kHostOptions[k].Value = Unmarked(values[k]);
    if (kHostOptions[k].Second != nullptr) options.*kHostOptions[k].Second = split.Seconds[k];
  }
  RefuseWordsAfterWordlessOptions(options);
  return options;
}

std::string CommandTailOf(const std::vector<std::string>& words) {
  std::string tail;
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string converted;
    if (std::optional<char32_t> bad = Utf8ToCp437(words[w], converted)) {
      std::string glyph;
      AppendUtf8(glyph, *bad);
      throw HostError("the character \"" + glyph + "\" (" + CodePointName(*bad) + ") in the word \"" + words[w] +
                      "\" has no code-page-437 form, so it cannot be searched for");
    }
    if (w > 0) tail += ' ';
    tail += converted;
  }
  return tail;
}

}  // namespace pilk
