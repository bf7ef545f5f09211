// The final screen as text: its rows as UTF-8 glyphs, the --screen file
// and the file it goes to.
#pragma once

#include <cstdio>
#include <string>

// Row as UTF-8 glyphs (80 of them).
std::string ScreenRowText(int row);
// The --screen file: 25 glyph lines, the cursor line, 25 attribute lines.
std::string ScreenDump();

namespace pilk {

// The --screen file, opened before the run so that a path that cannot be
// written is a host error (pilk::HostError), written at every end.
class ScreenFile {
 public:
  explicit ScreenFile(const std::string& path);
  ~ScreenFile();
  ScreenFile(const ScreenFile&) = delete;
  ScreenFile& operator=(const ScreenFile&) = delete;

  // Writes the dump of the screen as it is now and closes the file; false
  // (with a message on standard error) when that fails.
  bool Write();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace pilk
