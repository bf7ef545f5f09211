// A machine file mapped read-only into memory. It is opened once, refused
// unless it is a regular file, and never written; an image of gigabytes
// costs no more to open than one of a megabyte.
//
// Every byte is read through Copy or Byte. A mapped file that shrinks while
// it is read, or whose disk fails, makes the read fault (SIGBUS); those
// reads catch the fault and throw MemoryReadError naming the file instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pilk {

class MappedFile {
 public:
  enum class Kind { MemoryImage, Snapshot };

  // Opens and maps path. kind says what the file should be, for the refusal
  // of a folder or of another non-file. Throws HostError naming the file.
  static std::shared_ptr<const MappedFile> Open(const std::string& path, Kind kind);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }

  // Copies count bytes from offset; the range lies inside the file as it
  // was opened. Throws MemoryReadError when the bytes cannot be read.
  void Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
  // The byte at offset, inside the file.
  std::uint8_t Byte(std::uint64_t offset) const;

 private:
  MappedFile(std::string path, Kind kind, int fd, const std::uint8_t* bytes, std::uint64_t size);
  [[noreturn]] void ReadFailed(std::uint64_t offset, std::size_t count) const;

  std::string path_;
  Kind kind_;
  int fd_;  // kept open to tell a shrunk file from a read error
  const std::uint8_t* bytes_;
  std::uint64_t size_;
};

}  // namespace pilk
