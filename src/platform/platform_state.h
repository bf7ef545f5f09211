// The platform's state as the host and tests see it: the whole platform
// reset, the screen's cells, the virtual clock, the bell and a run of a
// program to its end.
#pragma once

#include <cstdint>

// Puts the whole platform back to its start: screen of blanks in 0x07,
// cursor visible (lines 6-7) at column 1, row 1, no keys, clock and bell
// count at 0, no exit handler, a front end that shows nothing.
void PlatformReset();

// 1-based column and row.
std::uint8_t ScreenChar(int column, int row);
std::uint8_t ScreenAttr(int column, int row);

std::uint64_t VirtualMilliseconds();
int BellCount();

// Runs program as the host runs PilkProgram: returns its exit code (a
// normal return ends as Halt(0), so the exit handlers run).
int RunProgram(void (*program)());
