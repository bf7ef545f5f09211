// The platform's state as tests and the headless front end see it: the
// screen's cells, the key script, the virtual clock and the bell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Puts the whole platform back to its start: screen of blanks in 0x07,
// cursor visible (lines 6-7) at column 1, row 1, no keys, clock and bell
// count at 0, no exit handler, headless front end.
void PlatformReset();

// Gives the keyboard as a key script (as --keys). Throws pilk::HostError on a
// malformed script.
void KeyboardSetScript(std::string_view script);

// 1-based column and row.
std::uint8_t ScreenChar(int column, int row);
std::uint8_t ScreenAttr(int column, int row);
// Row as UTF-8 glyphs (80 of them).
std::string ScreenRowText(int row);
// The --screen file: 25 glyph lines, the cursor line, 25 attribute lines.
std::string ScreenDump();

std::uint64_t VirtualMilliseconds();
int BellCount();

// Runs program as the host runs PilkProgram: returns its exit code (a
// normal return ends as Halt(0), so the exit handlers run).
int RunProgram(void (*program)());
