// Which file a path names: the recovery file PIL.K in the current folder,
// which a search appends to and no other output of the host may write,
// and two paths that lead to one file.
#pragma once

#include <string>

namespace pilk {

// The recovery file, in the current folder.
inline constexpr const char* kRecoveryFile = "PIL.K";

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

// True when writing path would write PIL.K: the same file, or the file
// PIL.K will be once a run creates it (the same name, a link to it).
bool IsRecoveryFile(const std::string& path);

}  // namespace pilk
