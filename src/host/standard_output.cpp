// Standard output as the host writes it.
#include "host/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/printable.h"

namespace pilk {

namespace {

// Once set, descriptor 1 is at best /dev/null, where a write would succeed and lose the text, so
// WriteStandardOutput answers EBADF instead.
bool g_outputClosed = false;

}  // namespace

void GuardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open, so the lowest free one is fd itself.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    // Set even when /dev/null could not be opened.
    if (fd == STDOUT_FILENO) g_outputClosed = true;
  }
}

int WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteStandardOutput(std::string_view text) {
  if (g_outputClosed) return EBADF;
  return WriteAll(STDOUT_FILENO, text);
}

void PrintOrThrow(std::string_view text) {
  if (const int error = WriteStandardOutput(text); error != 0) {
    throw HostError(std::string("standard output: cannot write: ") + std::strerror(error));
  }
}

void ReportOnStandardError(std::string_view message) {
  // Only the message is escaped, so the closing line end stays real.
  const std::string line = "pilk: " + Printable(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace pilk
