// Runs the pilk binary the build made, as a user runs it from a shell, and
// collects its exit code, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace pilk_test {

struct Outcome {
  bool Exited = false;  // ended by an exit, not by a signal
  int Code = -1;        // the exit code (-1 when it did not exit)
  std::string Out;      // what it wrote to standard output
  std::string Err;      // what it wrote to standard error
};

// The word quoted for the shell.
inline std::string ShellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs pilk in folder with the arguments written as the shell reads them,
// standard input from the file input (a name in folder, or a path). Standard
// output and error land in folder/stdout.txt and folder/stderr.txt as well.
inline Outcome RunPilkShell(const std::filesystem::path& folder, const std::string& shellArgs,
                            const std::string& input = "/dev/null") {
  // Appended piece by piece: GCC 12 at -O3 takes `"cd " + ShellQuoted(...)`
  // for an overlapping copy (a false -Wrestrict).
  std::string command = "cd ";
  command += ShellQuoted(folder.string());
  command += " && ";
  command += ShellQuoted(PILK_BINARY);
  command += ' ';
  command += shellArgs;
  command += " <";
  command += ShellQuoted(input);
  command += " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  Outcome outcome;
  outcome.Exited = status != -1 && WIFEXITED(status);
  outcome.Code = outcome.Exited ? WEXITSTATUS(status) : -1;
  outcome.Out = ReadFile(folder / "stdout.txt");
  outcome.Err = ReadFile(folder / "stderr.txt");
  return outcome;
}

// The same with each argument given whole, as the program gets it.
inline Outcome RunPilk(const std::filesystem::path& folder, const std::vector<std::string>& args,
                       const std::string& input = "/dev/null") {
  std::string shellArgs;
  for (const std::string& a : args) {
    if (!shellArgs.empty()) shellArgs += ' ';
    shellArgs += ShellQuoted(a);
  }
  return RunPilkShell(folder, shellArgs, input);
}

// What a run without --machine says on standard error at its end (a listing:
// before its first line).
inline const std::string kDemoNote = "pilk: searched the built-in demo machine; give an image with --machine IMAGE\n";

// The standard error of such a run without that note.
inline std::string WithoutDemoNote(std::string err) {
  if (const std::size_t at = err.find(kDemoNote); at != std::string::npos) err.erase(at, kDemoNote.size());
  return err;
}

}  // namespace pilk_test
