// The console's own state as the rest of the platform sees it.
#pragma once

#include <cstdint>

namespace pilk {

// Console attribute 0x07, clock and bell count at 0.
void ConsoleReset();
// Milliseconds waited so far (virtual time) and bells sounded.
std::uint64_t ConsoleClock();
int ConsoleBells();
// Teletype output that does not look at stop requests: for the reports
// written while the program ends.
void ConsoleWriteRaw(const char* text);

}  // namespace pilk
