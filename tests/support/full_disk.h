// A full disk for the tests of a failed write. While a FullDisk lives, no
// regular file of the test process grows past the given size: a write
// beyond it fails (EFBIG, with SIGXFSZ ignored as the host ignores it) as a
// write fails on a disk with no room left. Checks go after its end, so that
// a failure's report is not itself refused when the output is a file.
// OnAFullTmpfs gives a real full disk (ENOSPC) to a command the shell runs.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace testing_disk {

// The text quoted for the shell.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The shell command that runs command with a full disk on the existing
// folder mountPoint: a tmpfs of one page, filled, in a user and mount
// namespace of its own (no rights needed, nothing of it seen outside). A
// file made there opens, and its first write that reaches the disk fails
// with ENOSPC. Empty where the system allows no such namespace (a container
// may refuse it).
inline std::string OnAFullTmpfs(const std::string& mountPoint, const std::string& command) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return {};
  return "unshare -rm sh -c " +
         Quoted("mount -t tmpfs -o size=4k tmpfs " + Quoted(mountPoint) + " && { head -c 8192 /dev/zero >" +
                Quoted(mountPoint + "/filler") + " 2>/dev/null; " + command + "; }");
}

class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes = 0) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit { bytes, previous_.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  struct rlimit previous_ {};
  void (*previousHandler_)(int) = SIG_DFL;
};

}  // namespace testing_disk
