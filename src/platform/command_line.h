// The program's command line: the words the user typed, in code page 437.
#pragma once

#include <cstddef>
#include <string>

// The command tail (host words joined by blanks, already in code page 437).
void SetCommandTail(const std::string& tail);
// Words are the runs of characters above the blank; blanks and control
// characters only separate them.
std::size_t ParamCount();
std::string ParamStr(std::size_t index);  // 1-based
