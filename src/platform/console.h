// The console: text output at the cursor in the console attribute, cursor
// positioning, clearing, line input, single keys and waits.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the console: takes the console attribute from the cell under the
// cursor (AND 0x7F).
void ConsoleOpen();
std::uint8_t ConsoleAttribute();

// Writes at the cursor; wraps after column 80, scrolls at the bottom,
// sounds 0x07, moves the cursor for 0x08, 0x0A and 0x0D. Every other byte
// is shown as its glyph.
void ConsoleWriteChar(std::uint8_t c);
void ConsoleWrite(const std::uint8_t* bytes, std::size_t count);
// Carriage return and line feed.
void ConsoleWriteLine();

// 1-based column and row; a position outside 1-80 / 1-25 is ignored.
void ConsoleGotoXY(std::uint8_t column, std::uint8_t row);
std::uint8_t ConsoleWhereX();  // 1-based
std::uint8_t ConsoleWhereY();  // 1-based
void ConsoleClearScreen();     // whole screen in the console attribute, cursor to 1,1
void ConsoleClearEol();        // from the cursor to column 80, cursor unchanged

// Buffered line input with echo, as DOS's: returns the number of characters
// typed before Enter (at most 127), stored in buffer (which needs room for
// 128 bytes).
std::size_t ConsoleReadLine(std::uint8_t* buffer);

// One key without echo; extended keys come as 0 and then the scan code.
std::uint8_t ConsoleReadKey();
bool ConsoleKeyPressed();
void ConsoleDelay(std::uint16_t milliseconds);
