// Host options with CLI11, after the split between host options and words.
#include "host/host_options.h"

#include <CLI/CLI.hpp>

#include <string_view>

#include "host/cp437.h"
#include "platform/machine.h"

namespace pilk {

namespace {

constexpr std::string_view kValueOptions[] = {"--machine", "--keys", "--screen", "--export-machine"};
constexpr std::string_view kFlagOptions[] = {"--describe", "--help", "-h", "--version"};

bool Among(std::string_view name, const auto& list) {
  for (std::string_view n : list) {
    if (n == name) return true;
  }
  return false;
}

constexpr std::string_view kValueMark = "value:";

std::string Unmarked(const std::string& value) { return value.substr(kValueMark.size()); }

bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

HostOptions ParseHostCommandLine(int argc, const char* const* argv) {
  HostOptions options;
  // Split: host options (each with its value joined as --name=value, so a
  // value may itself start with "-") and PILK's words.
  std::vector<std::string> hostArgs{"pilk"};
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (!LooksLikeOption(arg)) break;
    std::string_view name = arg.substr(0, arg.find('='));
    if (Among(name, kValueOptions)) {
      // The value goes to CLI11 behind a mark, so that an empty value or one
      // that starts with "-" is taken as given.
      if (name.size() < arg.size()) {
        hostArgs.push_back(std::string(name) + "=" + std::string(kValueMark) + std::string(arg.substr(name.size() + 1)));
      } else if (i + 1 < argc) {
        hostArgs.push_back(std::string(arg) + "=" + std::string(kValueMark) + argv[++i]);
      } else {
        hostArgs.emplace_back(arg);
      }
    } else if (Among(name, kFlagOptions)) {
      hostArgs.emplace_back(arg);
    } else {
      throw HostError("unknown option " + std::string(arg) + " (to search for it, run: pilk -- " + std::string(arg) +
                      ")");
    }
  }
  for (; i < argc; ++i) options.Words.emplace_back(argv[i]);

  CLI::App app{"PILK rescues lost text from a PC's memory: it searches the memory for a phrase of the text "
               "and appends what it finds to the file PIL.K.",
               "pilk"};
  app.footer(
      "Usage: pilk [HOST OPTION]... [--] [WORD]...\n"
      "Host options come first; every word after them (or after --) is part of the phrase,\n"
      "so that `pilk -- --x` searches for \"--x\". Without words the phrase is typed in.\n"
      "Without --machine the built-in demo machine is searched.");
  app.set_help_flag("-h,--help", "Show this help and exit");
  std::string machine, keys, screen, exportDir;
  CLI::Option* machineOpt =
      app.add_option("--machine", machine, "The machine to search: a raw memory image, an ELF core or a snapshot (.json)")
          ->type_name("PATH");
  CLI::Option* keysOpt =
      app.add_option("--keys", keys, "Run headless with the keyboard given as a key script")->type_name("SCRIPT");
  CLI::Option* screenOpt =
      app.add_option("--screen", screen, "At the end of the run, write the screen (glyphs, cursor, attributes) to FILE")
          ->type_name("FILE");
  CLI::Option* exportOpt =
      app.add_option("--export-machine", exportDir, "Write the machine as a snapshot into DIR and exit")
          ->type_name("DIR");
  app.add_flag("--describe", options.Describe, "Print what the machine holds and exit");
  app.add_flag("--version", options.Version, "Print the version and exit");

  std::vector<const char*> cargv;
  for (const std::string& a : hostArgs) cargv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(cargv.size()), cargv.data());
  } catch (const CLI::CallForHelp&) {
    options.Help = true;
    options.HelpText = app.help();
    return options;
  } catch (const CLI::ParseError& e) {
    throw HostError(e.what());
  }
  if (*machineOpt) options.Machine = Unmarked(machine);
  if (*keysOpt) options.Keys = Unmarked(keys);
  if (*screenOpt) options.Screen = Unmarked(screen);
  if (*exportOpt) options.ExportDir = Unmarked(exportDir);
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
