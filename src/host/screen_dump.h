// The final screen as text: its rows as UTF-8 glyphs and the --screen file.
#pragma once

#include <string>

// Row as UTF-8 glyphs (80 of them).
std::string ScreenRowText(int row);
// The --screen file: 25 glyph lines, the cursor line, 25 attribute lines.
std::string ScreenDump();
