// `pilk --records FILE` and `pilk --record-text N`: a recovery file read
// back, its records listed or one record's text written out.
#pragma once

#include <optional>
#include <string>

#include "host/readable_text.h"

namespace pilk {

// Lists the records of file on standard output, or with recordText writes
// the readable text of that record (numbered from 1) in encoding's form to
// output, a new file, or to standard output (on a terminal in TerminalText's
// form). The file is read piece by piece. What the UTF-8 form leaves out
// within the text, or a record with no text in it, is told on standard
// error. Returns 0; throws HostError naming the file and the problem.
int RunRecordsCommand(const std::string& file, const std::optional<std::string>& recordText,
                      const std::optional<std::string>& output, TextEncoding encoding);

}  // namespace pilk
