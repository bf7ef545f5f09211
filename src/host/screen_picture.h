// The final screen as a picture: the 80 x 25 cells drawn as a VGA draws
// them in text mode, 8 x 16 pixels a cell (640 x 400), in a code-page-437
// console font and the PC's 16 colours, written as a PNG image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text_screen.h"

namespace pilk {

// The console font the picture is drawn in (Debian's console-data): its
// Unicode table holds every glyph of code page 437.
inline constexpr const char* DefaultConsoleFont = "/usr/share/consolefonts/default8x16.psf.gz";

inline constexpr int CellWidth = 8;
inline constexpr int CellHeight = 16;
inline constexpr int PictureWidth = ScreenColumns * CellWidth;  // 640
inline constexpr int PictureHeight = ScreenRows * CellHeight;   // 400

// The glyphs of the 256 codes, one byte a pixel row, the leftmost pixel
// in the top bit.
struct ConsoleFont {
  std::array<std::array<std::uint8_t, CellHeight>, 256> Glyphs{};
};

// Reads a PC screen font (PSF 1 or 2, gzip-compressed or not) of 8 x 16
// glyphs with a Unicode table, and takes the glyph of each code page 437
// code through that table. Throws HostError naming the file and what is
// wrong (missing, not such a font, no glyph for a code).
ConsoleFont LoadConsoleFont(const std::string& path);

// The PC's 16 colours as 0xRRGGBB: the 8 colours, then their bright forms
// (colour 6 is brown, not dark yellow).
extern const std::array<std::uint32_t, 16> PcColours;

// The picture as colour indexes, PictureWidth x PictureHeight, row by row.
// Foreground: attribute bits 0-3; background: bits 4-6; bit 7 (blink) is
// drawn in its visible phase: the character shown. The cursor, where it is
// shown, is drawn in the foreground colour of its cell on the cell's lines
// the VGA shows for its start and end line.
std::vector<std::uint8_t> RenderScreen(const TextScreen& screen, const ConsoleFont& font);

// The cursor's first and last pixel line in a cell; none when the cursor
// is hidden or its start line lies below its end line (a VGA then shows
// none). Start and end lines within an 8-line cell, as a CGA program sets
// them, are scaled to the 16 lines as a VGA's cursor emulation does.
struct CursorLines {
  bool Shown = false;
  int First = 0;
  int Last = 0;
};
CursorLines CursorLinesOf(const TextScreen& screen);

// The PNG file's bytes: a 16-colour palette image of the rendered screen.
std::string ScreenPicturePng(const TextScreen& screen, const ConsoleFont& font);

}  // namespace pilk
