// The host command line: the fuzzed bytes are the arguments after "pilk",
// split at zero bytes. They are parsed into host options and words or
// refused with a message; the words are the arguments' tail as given, and
// the words and the key script are then read as a run reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/host_options.h"
#include "host/script_keys.h"
#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"pilk"};
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(arg);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  pilk::HostOptions options;
  try {
    options = pilk::ParseHostCommandLine(static_cast<int>(args.size()), argv.data());
  } catch (const pilk::HostError&) {
    return 0;
  }
  if (options.Help) {
    if (options.HelpText.empty()) pilk_fuzz::Finding("--help without a help text");
    return 0;
  }
  if (options.Words.size() >= args.size()) pilk_fuzz::Finding("more words than arguments");
  for (std::size_t w = 0; w < options.Words.size(); ++w) {
    if (options.Words[w] != args[args.size() - options.Words.size() + w]) {
      pilk_fuzz::Finding("word " + std::to_string(w) + " is not the argument as given");
    }
  }
  try {
    (void)pilk::CommandTailOf(options.Words);
  } catch (const pilk::HostError&) {
  }
  try {
    if (options.Keys) (void)pilk::ParseKeyScript(*options.Keys);
  } catch (const pilk::HostError&) {
  }
  return 0;
}
