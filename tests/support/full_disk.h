// A full disk for the tests of a failed write. While a FullDisk lives, no
// regular file of the test process grows past the given size: a write
// beyond it fails (EFBIG, with SIGXFSZ ignored as the host ignores it) as a
// write fails on a disk with no room left. Checks go after its end, so that
// a failure's report is not itself refused when the output is a file.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testing_disk {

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
