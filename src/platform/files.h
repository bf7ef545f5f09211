// DOS-style files: open for appending, create, lock, write bytes unchanged,
// close. Every operation returns 0 or a DOS-style error code (2 file not
// found, 3 path not found, 4 too many open files, 5 access denied, 101 disk
// write error, 103 file not open). Only regular files and character devices
// are opened, and an open never waits: a name that leads to a FIFO, a
// socket, a block device or a folder is access denied.
//
// Writes to a regular file are buffered and written in pieces; the file
// holds what was written, in order, once it is closed or the program ends.
// A full disk fails the write of the first byte that does not fit, as
// unbuffered writes would, with every byte before it in the file; another
// failure (a failing disk) is reported by the write or close that writes
// the buffer out, and the bytes that could be written are in the file.
#pragma once

#include <cstdint>

using FileHandle = std::uint16_t;

// The codes, as every PC's files give them.
inline constexpr std::uint16_t FileNotFound = 2;
inline constexpr std::uint16_t FilePathNotFound = 3;
inline constexpr std::uint16_t FileTooManyOpen = 4;
inline constexpr std::uint16_t FileAccessDenied = 5;
inline constexpr std::uint16_t FileDiskWriteError = 101;
inline constexpr std::uint16_t FileNotOpen = 103;

std::uint16_t FileOpenAppend(const char* name, FileHandle& handle);
std::uint16_t FileCreate(const char* name, FileHandle& handle);
std::uint16_t FileWrite(FileHandle handle, const std::uint8_t* bytes, std::uint16_t count);
// Waits until the file's exclusive advisory lock (flock) is this program's,
// so that two programs appending to one file write one after the other; the
// lock lasts until the file is closed. The break key and termination
// signals end the wait as they end the program. A file system without
// locks gives no lock and no error.
std::uint16_t FileLock(FileHandle handle);
std::uint16_t FileClose(FileHandle handle);
// Closes every open file, writing out what is buffered: at the program's
// end, as DOS closes a program's files when it ends.
void FileCloseAll();
