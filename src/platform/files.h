// DOS-style files: open for appending, create, write bytes unchanged, close.
// Every operation returns 0 or a DOS-style error code (2 file not found,
// 3 path not found, 4 too many open files, 5 access denied, 101 disk write
// error, 103 file not open). Only regular files are opened, and an open
// never waits: a name that leads to a FIFO, a device or a folder is access
// denied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

using FileHandle = std::uint16_t;

std::uint16_t FileOpenAppend(const char* name, FileHandle& handle);
std::uint16_t FileCreate(const char* name, FileHandle& handle);
std::uint16_t FileWrite(FileHandle handle, const std::uint8_t* bytes, std::uint16_t count);
std::uint16_t FileClose(FileHandle handle);

// The last operation that failed, for the host's report of a run-time
// error: what was done ("open", "create", "write", "close"), the file's name
// (empty for a handle that is not open), the code returned and the host's
// errno (0 when it gave none).
struct FileFailure {
  const char* Operation = "";
  std::string Name;
  std::uint16_t Code = 0;
  int Errno = 0;
  const char* Reason = nullptr;  // what was wrong when errno says nothing
};
const std::optional<FileFailure>& LastFileFailure();
