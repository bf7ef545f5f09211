// The final screen as text and the --screen file (text or picture).
#include "host/screen_dump.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/cp437.h"
#include "host/standard_output.h"
#include "platform/machine.h"
#include "platform/text_screen.h"

using namespace pilk;

// Turns the current text screen into output when a run ends, either as 25 UTF-8 lines on standard
// output or as a file holding a text dump or a PNG. The row text made here feeds both text forms,
// while a picture is drawn from the cells themselves. ScreenFile takes its font and its open
// stream in the constructor, and Write uses both once and closes the stream.
std::string ScreenRowText(int row) {
  std::string text;
  if (row < 1 || row > ScreenRows) return text;
  for (int column = 0; column < ScreenColumns; ++column)
    AppendUtf8(text, Cp437ToUnicode(Screen().At(column, row - 1).Char));
  return text;
}

std::string ScreenDump() {
  static const char kHex[] = "0123456789ABCDEF";
  const TextScreen& s = Screen();
  std::string out;
  for (int row = 1; row <= ScreenRows; ++row) out += ScreenRowText(row) + "\n";
  // Column and Row count from 0, the dump from 1, so a cursor in the top left cell reads "cursor 1
  // 1".
  out += "cursor " + std::to_string(s.Column() + 1) + " " + std::to_string(s.Row() + 1) +
         (s.CursorShown() ? " shown\n" : " hidden\n");
  for (int row = 0; row < ScreenRows; ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      std::uint8_t a = s.At(column, row).Attr;
      // Two hex digits a cell, background half first: attribute 0x1F gives "1F", and a line has
      // 160 digits.
      out += kHex[a >> 4];
      out += kHex[a & 0x0F];
    }
    out += "\n";
  }
  return out;
}

namespace pilk {

int PrintLastScreen(int exitCode) {
  std::string text;
  for (int row = 1; row <= ScreenRows; ++row) text += ScreenRowText(row) + "\n";
  const int error = WriteStandardOutput(text);
  if (error == 0) return exitCode;
  ReportOnStandardError(std::string("cannot write the screen to standard output: ") + std::strerror(error));
  return exitCode == 0 ? 2 : exitCode;
}

namespace {

bool NamesAPicture(const std::string& path) {
  if (path.size() < 4) return false;
  std::string suffix = path.substr(path.size() - 4);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix == ".png";
}

}  // namespace

ScreenFile::ScreenFile(const std::string& path) : path_(path) {
  // The font is loaded before fopen, because "wb" empties an existing file: a bad font throws with
  // that file untouched.
  if (NamesAPicture(path)) font_ = std::make_unique<ConsoleFont>(LoadConsoleFont(DefaultConsoleFont));
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw HostError(path + ": cannot write the screen file: " + std::strerror(errno));
}

ScreenFile::~ScreenFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ScreenFile::Write() {
  std::string dump;
  if (font_ == nullptr) {
    dump = ScreenDump();
  } else {
    try {
      dump = ScreenPicturePng(Screen(), *font_);
    } catch (const HostError& e) {
      std::fclose(file_);
      file_ = nullptr;
      ReportOnStandardError(path_ + ": " + e.what());
      return false;
    }
  }
  // The error of the call that failed, read as it fails: a write that only
  // fills the buffer leaves errno as it was, and a full disk may first show
  // at the close.
  int error = 0;
  errno = 0;
  if (std::fwrite(dump.data(), 1, dump.size(), file_) != dump.size()) error = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(file_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (error == 0) return true;
  ReportOnStandardError(path_ + ": cannot write the screen file: " + std::strerror(error));
  return false;
}

}  // namespace pilk
