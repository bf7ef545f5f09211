// The last file operation that failed, for the host's report of a
// run-time error. Apart from files.h, which the program uses: the program
// never asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

// The last operation that failed, for the host's report of a run-time
// error: what was done ("open", "create", "write", "close"), the file's name
// (empty for a handle that is not open), the code returned and the host's
// errno (0 when it gave none).
struct FileFailure {
  const char* Operation = "";
  std::string Name;
  std::uint16_t Code = 0;
  int Errno = 0;
  const char* Reason = nullptr;  // what was wrong when errno says nothing
};
const std::optional<FileFailure>& LastFileFailure();
