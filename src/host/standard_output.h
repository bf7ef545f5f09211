// Standard output as the host writes it (--help, --version, --describe, the
// path --export-machine prints, the last screen of a headless run): every
// byte written or the failure known, never a silent loss; and the host's
// messages on standard error.
#pragma once

#include <string>
#include <string_view>

namespace pilk {

// Opens /dev/null on standard input, output or error where one is closed at
// start, so that no file the run opens (PIL.K, the screen file, the image)
// takes its number and receives what is meant for it; standard output stays
// closed to the writes below.
void GuardStandardDescriptors();

// Writes all of text to the open file fd; 0, or the error (an errno value)
// that stopped it.
int WriteAll(int fd, std::string_view text);

// Writes all of text to standard output; 0, or the error (an errno value)
// that stopped it (EBADF when standard output was closed at start).
int WriteStandardOutput(std::string_view text);

// The same; throws pilk::HostError ("standard output: cannot write: ...")
// when the write fails.
void PrintOrThrow(std::string_view text);

// A host message on standard error: "pilk: ", the message and a line end.
// Every byte that came from a file, a name, an option, a key script or a
// typed key is shown safely: control characters and bytes that are no UTF-8
// as \xNN, so that none of them drives the terminal.
void ReportOnStandardError(std::string_view message);

}  // namespace pilk
