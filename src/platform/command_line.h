// The program's command line: the words the user typed, in code page 437.
#pragma once

#include <cstddef>
#include <string_view>

// The command tail (host words joined by blanks, already in code page 437).
void SetCommandTail(std::string_view tail);
// Words are the runs of characters above the blank; blanks and control
// characters only separate them.
std::size_t ParamCount();
// Word index (1-based) into out, at most room bytes of it, no terminating
// zero: returns the number of bytes stored, 0 for an index that names no
// word. A fixed buffer, as a DOS program's string is.
std::size_t ParamStr(std::size_t index, char* out, std::size_t room);
