// Text from a file or a name, made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace pilk {

// The text with every byte that could drive a terminal written as \xNN
// (upper-case hexadecimal): C0 controls, DEL, the C1 controls (U+0080 to
// U+009F in UTF-8) and every byte that is not part of valid UTF-8. Printable
// UTF-8 stays as it is, so ordinary names and notes read unchanged.
std::string Printable(std::string_view text);

}  // namespace pilk
