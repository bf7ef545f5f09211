// Paths compared by the files they lead to.
#include "host/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace pilk {

namespace {

// The file that opening path for writing would write: the path made
// absolute with its symbolic links followed, also a last link that points
// where no file is yet (the open creates the file it points at).
std::filesystem::path WrittenFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::absolute(path, ec);
  for (int links = 0; links < 40; ++links) {
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec) return file.lexically_normal();
    if (!fs::is_symlink(fs::symlink_status(resolved, ec))) return resolved;
    const fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return resolved;
    file = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return file.lexically_normal();
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {};
  struct stat y {};
  return !a.empty() && !b.empty() && ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

bool IsRecoveryFile(const std::string& path) {
  return SameFile(path, kRecoveryFile) || WrittenFile(path) == WrittenFile(kRecoveryFile);
}

}  // namespace pilk
