// Flat runs of bytes read as memory: a raw image is one (byte k of the file
// is the byte at address k), the demo machine is one built in code, and each
// segment of an ELF core holds its file bytes as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machines/mapped_file.h"
#include "platform/machine.h"

namespace pilk {

// Bytes at offsets 0 to Size() - 1: a window of a mapped file or bytes held
// in memory. Reads past them give 0xFF, as absent memory does.
class FlatBytes {
 public:
  FlatBytes(std::shared_ptr<const MappedFile> file, std::uint64_t offset, std::uint64_t size);
  explicit FlatBytes(std::vector<std::uint8_t> bytes);

  std::uint64_t Size() const { return size_; }
  std::uint8_t Read(std::uint64_t at) const;
  // Copies what lies inside, then 0xFF for the rest.
  void ReadBlock(std::uint64_t at, std::uint8_t* out, std::size_t count) const;
  // What lies inside of [at, at + count) will be read soon.
  void WillRead(std::uint64_t at, std::size_t count) const;

 private:
  std::shared_ptr<const MappedFile> file_;  // null: the bytes are in held_
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> held_;
};

// A machine's memory that is one flat run from address 0.
class FlatMemory final : public PhysicalMemory {
 public:
  // A raw image: the whole file, one segment of RAM.
  explicit FlatMemory(const std::shared_ptr<const MappedFile>& file);
  // Bytes built in code, with their kind and segments for --describe.
  FlatMemory(std::vector<std::uint8_t> bytes, std::string kind, std::vector<MemorySegment> segments);

  std::uint8_t Read(std::uint64_t address) const override { return bytes_.Read(address); }
  void WillRead(std::uint64_t address, std::size_t count) const override { bytes_.WillRead(address, count); }
  void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const override {
    bytes_.ReadBlock(address, out, count);
  }
  std::uint64_t End() const override { return bytes_.Size(); }
  std::string Kind() const override { return kind_; }
  std::vector<MemorySegment> Segments() const override { return segments_; }
  std::string Path() const override { return path_; }
  std::uint64_t ContiguousEnd(std::uint64_t from) const override { return from < bytes_.Size() ? bytes_.Size() : 0; }

 private:
  FlatBytes bytes_;
  std::string kind_;
  std::vector<MemorySegment> segments_;
  std::string path_;
};

}  // namespace pilk
