// Host options with CLI11, after the split between host options and words.
// Every option is listed once, in kHostOptions: the split and CLI11 both
// read that list.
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
// value (empty for a flag), its help line, and where it is kept.
struct HostOptionSpec {
  std::string_view Names;
  std::string_view ValueName;
  std::string_view Help;
  std::optional<std::string> HostOptions::*Value = nullptr;
  bool HostOptions::*Flag = nullptr;
};

constexpr HostOptionSpec kHostOptions[] = {
    {"-h,--help", "", "Show this help and exit", nullptr, &HostOptions::Help},
    {"--machine", "PATH", "The machine to search: a raw memory image, an ELF core or a snapshot (.json)",
     &HostOptions::Machine},
    {"--keys", "SCRIPT", "Run headless with the keyboard given as a key script", &HostOptions::Keys},
    {"--screen", "FILE", "At the end of the run, write the screen (glyphs, cursor, attributes) to FILE",
     &HostOptions::Screen},
    {"--export-machine", "DIR", "Write the machine as a snapshot into DIR and exit", &HostOptions::ExportDir},
    {"--describe", "", "Print what the machine holds and exit", nullptr, &HostOptions::Describe},
    {"--version", "", "Print the version and exit", nullptr, &HostOptions::Version},
};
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

const HostOptionSpec* FindHostOption(std::string_view name) {
  for (const HostOptionSpec& spec : kHostOptions) {
    if (Named(spec.Names, name)) return &spec;
  }
  return nullptr;
}

// Values go to CLI11 behind a mark, so that an empty value or one that
// starts with "-" is taken as given.
constexpr std::string_view kValueMark = "value:";

std::string Unmarked(const std::string& value) { return value.substr(kValueMark.size()); }

bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

struct SplitCommandLine {
  std::vector<std::string> HostArgs{"pilk"};  // for CLI11, values joined as --name=value
  std::vector<std::string> Words;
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
      break;
    }
    if (!LooksLikeOption(arg)) break;
    const std::string_view name = arg.substr(0, arg.find('='));
    const HostOptionSpec* spec = FindHostOption(name);
    if (spec == nullptr) {
      throw HostError("unknown option " + std::string(arg) + " (to search for it, run: pilk -- " + std::string(arg) +
                      ")");
    }
    const std::string marked = std::string(name) + "=" + std::string(kValueMark);
    if (spec->ValueName.empty()) {
      split.HostArgs.emplace_back(arg);
    } else if (name.size() < arg.size()) {
      split.HostArgs.push_back(marked + std::string(arg.substr(name.size() + 1)));
    } else if (i + 1 < argc) {
      split.HostArgs.push_back(marked + argv[++i]);
    } else {
      split.HostArgs.emplace_back(arg);
    }
  }
  for (; i < argc; ++i) split.Words.emplace_back(argv[i]);
  return split;
}

// The CLI11 application over kHostOptions: flags land in options, values in
// values (still marked), each value option's CLI11 option in given.
void AddHostOptions(CLI::App& app, HostOptions& options, std::array<std::string, kHostOptionCount>& values,
                    std::array<CLI::Option*, kHostOptionCount>& given) {
  for (std::size_t k = 0; k < kHostOptionCount; ++k) {
    const HostOptionSpec& spec = kHostOptions[k];
    const std::string names(spec.Names), help(spec.Help);
    if (spec.Flag == &HostOptions::Help) {
      app.set_help_flag(names, help);
    } else if (spec.Flag != nullptr) {
      app.add_flag(names, options.*spec.Flag, help);
    } else {
      given[k] = app.add_option(names, values[k], help)->type_name(std::string(spec.ValueName));
    }
  }
}

void DescribeHostOptions(CLI::App& app) {
  app.description(
      "PILK rescues lost text from a PC's memory: it searches the memory for a phrase of the text "
      "and appends what it finds to the file PIL.K.");
  app.footer(
      "Usage: pilk [HOST OPTION]... [--] [WORD]...\n"
      "Host options come first; every word after them (or after --) is part of the phrase,\n"
      "so that `pilk -- --x` searches for \"--x\". Without words the phrase is typed in.\n"
      "Without --machine the built-in demo machine is searched.");
}

}  // namespace

HostOptions ParseHostCommandLine(int argc, const char* const* argv) {
  SplitCommandLine split = SplitHostOptions(argc, argv);
  HostOptions options;
  options.Words = std::move(split.Words);
  CLI::App app{"", "pilk"};
  DescribeHostOptions(app);
  std::array<std::string, kHostOptionCount> values;
  std::array<CLI::Option*, kHostOptionCount> given{};
  AddHostOptions(app, options, values, given);

  std::vector<const char*> cargv;
  for (const std::string& a : split.HostArgs) cargv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(cargv.size()), cargv.data());
  } catch (const CLI::CallForHelp&) {
    options.Help = true;
    options.HelpText = app.help();
    return options;
  } catch (const CLI::ParseError& e) {
    throw HostError(e.what());
  }
  for (std::size_t k = 0; k < kHostOptionCount; ++k) {
    if (given[k] != nullptr && *given[k]) options.*kHostOptions[k].Value = Unmarked(values[k]);
  }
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
