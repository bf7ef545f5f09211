// Capturing a running QEMU guest: its physical memory, taken through QEMU's
// human monitor on a Unix socket (-monitor unix:SOCKET,server,nowait), into a
// raw image.
#pragma once

#include <cstdint>
#include <string>

namespace pilk {

struct QemuCapture {
  std::string File;            // the image, as an absolute path
  std::uint64_t RamBytes = 0;  // the guest's RAM, all of it in the image
  bool WasRunning = false;     // it runs on; a guest that was stopped stays stopped
};

// Stops the guest, writes its RAM from physical address 0 to file (a name
// relative to the caller's folder) and lets the guest run on as it was. An
// existing file is refused before the guest is touched; the image is written
// under a temporary name beside it and renamed when whole. Throws HostError
// naming the socket or the file and the problem; the file is then not there.
QemuCapture CaptureQemuGuest(const std::string& socketPath, const std::string& file);

}  // namespace pilk
