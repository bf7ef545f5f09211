// Files through DOS: PIL.K opened for appending or created, written byte
// for byte as the program hands them over, closed. Errors are DOS's codes
// (2 file not found, 3 path not found, 4 too many open files, 5 access
// denied), 101 for a write that did not fit (a full disk), 103 for a handle
// this program did not open, and 150 + the code of a critical error (a
// drive not ready, a write-protected disk), which INT 24h fails. DOS runs
// one program at a time: a lock has nothing to wait for.
#include "platform/files.h"

#include "dos/dos.h"

namespace {

constexpr std::uint16_t kCriticalBase = 150;
constexpr int kRoom = 4;

FileHandle Open[kRoom];
int OpenCount = 0;

bool IsOpen(FileHandle h) {
  for (int i = 0; i < OpenCount; ++i)
    if (Open[i] == h) return true;
  return false;
}

void Forget(FileHandle h) {
  for (int i = 0; i < OpenCount; ++i) {
    if (Open[i] == h) {
      Open[i] = Open[--OpenCount];
      return;
    }
  }
}

// A DOS call on a name or a buffer in the program's segment; the error
// code when it failed.
std::uint16_t Call(std::uint8_t function, dos::Regs& r) {
  dos_critical_error = 0;
  r.DS = dos::Program.Segment;
  r = dos::Dos(function, r);
  if (!r.Carry()) return 0;
  if (dos_critical_error != 0) return static_cast<std::uint16_t>(kCriticalBase + dos_critical_error - 1);
  return r.AX;
}

std::uint16_t Opened(std::uint16_t code, const dos::Regs& r, FileHandle& handle) {
  if (code != 0) return code;
  handle = r.AX;
  if (OpenCount < kRoom) Open[OpenCount++] = handle;
  return 0;
}

}  // namespace

std::uint16_t FileOpenAppend(const char* name, FileHandle& handle) {
  dos::Regs r;
  r.AX = 0x02;  // read and write
  r.DX = dos::Near(name);
  FileHandle h = 0;
  std::uint16_t code = Opened(Call(0x3D, r), r, h);
  if (code != 0) return code;
  dos::Regs seek;
  seek.AX = 0x02;  // from the end
  seek.BX = h;
  code = Call(0x42, seek);
  if (code != 0) {
    FileClose(h);
    return code;
  }
  handle = h;
  return 0;
}

std::uint16_t FileCreate(const char* name, FileHandle& handle) {
  dos::Regs r;
  r.CX = 0;  // no attributes
  r.DX = dos::Near(name);
  return Opened(Call(0x3C, r), r, handle);
}

std::uint16_t FileWrite(FileHandle handle, const std::uint8_t* bytes, std::uint16_t count) {
  if (!IsOpen(handle)) return FileNotOpen;
  dos::Regs r;
  r.BX = handle;
  r.CX = count;
  r.DX = dos::Near(bytes);
  const std::uint16_t code = Call(0x40, r);
  if (code != 0) return code;
  return r.AX < count ? FileDiskWriteError : 0;
}

std::uint16_t FileLock(FileHandle handle) { return IsOpen(handle) ? 0 : FileNotOpen; }

std::uint16_t FileClose(FileHandle handle) {
  if (!IsOpen(handle)) return FileNotOpen;
  Forget(handle);
  dos::Regs r;
  r.BX = handle;
  return Call(0x3E, r);
}

void FileCloseAll() {
  while (OpenCount > 0) FileClose(Open[OpenCount - 1]);
}
