// DOS-style files: open for appending, create, write bytes unchanged, close.
// Every operation returns 0 or a DOS-style error code (2 file not found,
// 3 path not found, 4 too many open files, 5 access denied, 101 disk write
// error, 103 file not open). Only regular files are opened, and an open
// never waits: a name that leads to a FIFO, a device or a folder is access
// denied.
#pragma once

#include <cstdint>

using FileHandle = std::uint16_t;

std::uint16_t FileOpenAppend(const char* name, FileHandle& handle);
std::uint16_t FileCreate(const char* name, FileHandle& handle);
std::uint16_t FileWrite(FileHandle handle, const std::uint8_t* bytes, std::uint16_t count);
std::uint16_t FileClose(FileHandle handle);
