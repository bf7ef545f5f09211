// A machine file mapped read-only into memory. It is opened once, refused
// unless it is a regular file, and never written; an image of gigabytes
// costs no more to open than one of a megabyte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pilk {

class MappedFile {
 public:
  // Opens and maps path. kind says what the file should be ("memory image",
  // "snapshot file"), for the refusal of a folder or of another non-file.
  // Throws HostError naming the file.
  static std::shared_ptr<const MappedFile> Open(const std::string& path, const std::string& kind);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }

  // Copies count bytes from offset; the range lies inside the file.
  void Copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
  // The byte at offset, inside the file.
  std::uint8_t Byte(std::uint64_t offset) const;

 private:
  MappedFile(std::string path, const std::uint8_t* bytes, std::uint64_t size);

  std::string path_;
  const std::uint8_t* bytes_;
  std::uint64_t size_;
};

}  // namespace pilk
