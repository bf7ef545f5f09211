// The headless front end: keys from a key script or a stream, virtual time,
// and the last screen written to a file or printed when the run ends.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/front_end.h"

namespace pilk {

struct HeadlessOutput {
  // The --screen file, already opened for writing (its name for messages);
  // without one the 25 text lines go to standard output.
  std::FILE* ScreenFile = nullptr;
  std::string ScreenPath;
  bool PrintToStdout = true;
};

// Takes ownership of output.ScreenFile.
std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(HeadlessOutput output);

}  // namespace pilk
