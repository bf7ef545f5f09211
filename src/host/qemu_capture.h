// Capturing a running QEMU guest: its physical memory, taken through QEMU's
// human monitor on a Unix socket (-monitor unix:SOCKET,server,nowait), into a
// raw image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine.h"

namespace pilk {

struct QemuCapture {
  std::string File;            // the image, as an absolute path
  std::uint64_t RamBytes = 0;  // the guest's RAM, all of it in the image
  bool WasRunning = false;     // it runs on; a guest that was stopped stays stopped
};

// A signal ended the capture (Ctrl+C, SIGTERM, SIGHUP, SIGQUIT, ...): no
// file is left, and the message says how the guest is left (running on as
// it was, unless a second signal cut the wait for the monitor short). The
// run ends with 128 + Signal, as one that the signal ends.
struct QemuCaptureInterrupted : HostError {
  QemuCaptureInterrupted(const std::string& message, int signal) : HostError(message), Signal(signal) {}
  int Signal = 0;
};

// How long the capture waits for the monitor, and where it says what it
// waits for once a signal came.
struct QemuCaptureOptions {
  int ConnectMs = 10'000;                        // the connection and the monitor's greeting
  int AnswerMs = 20'000;                         // the answer to a command
  int SaveMs = 30 * 60'000;                      // pmemsave of the whole RAM
  std::function<void(const std::string&)> Note;  // standard error when empty
};

// Stops the guest, writes its RAM from physical address 0 to file (a name
// relative to the caller's folder) and lets the guest run on as it was. An
// existing file is refused before the guest is touched; the image is written
// under a temporary name beside it, in the folder as it was opened at the
// start, and renamed there when whole. Throws HostError naming the socket or
// the file and the problem (QemuCaptureInterrupted for a signal); the file
// is then not there.
QemuCapture CaptureQemuGuest(const std::string& socketPath, const std::string& file,
                             const QemuCaptureOptions& options = {});

}  // namespace pilk
