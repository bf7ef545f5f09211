// The final screen as text: its rows as UTF-8 glyphs, the --screen file
// and the file it goes to.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/screen_picture.h"

// Row as UTF-8 glyphs (80 of them).
std::string ScreenRowText(int row);
// The --screen file: 25 glyph lines, the cursor line, 25 attribute lines.
std::string ScreenDump();

namespace pilk {

// The end of a run without a screen file: the screen's 25 text lines on
// standard output. Returns exitCode, or 2 when it was 0 and the lines could
// not be written (the failure is named on standard error).
int PrintLastScreen(int exitCode);

// The --screen file, opened before the run so that a path that cannot be
// written is a host error (pilk::HostError), written at every end. A name
// ending in ".png" (in any case) gets the screen as a picture; its font is
// read before the run as well.
class ScreenFile {
 public:
  explicit ScreenFile(const std::string& path);
  ~ScreenFile();
  ScreenFile(const ScreenFile&) = delete;
  ScreenFile& operator=(const ScreenFile&) = delete;

  // Writes the dump or the picture of the screen as it is now and closes
  // the file; false (with a message on standard error) when that fails.
  bool Write();

 private:
  std::string path_;
  std::unique_ptr<ConsoleFont> font_;  // set for a picture
  std::FILE* file_ = nullptr;
};

}  // namespace pilk
