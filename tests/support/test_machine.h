// Small machines for tests: a flat memory built in the test, installed as
// the machine that real-mode memory and the drivers stand for.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace testing_machine {

// Physical memory held in a vector; bytes past its end read 0xFF.
class VectorMemory : public pilk::PhysicalMemory {
 public:
  explicit VectorMemory(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint8_t Read(std::uint64_t address) const override { return address < bytes_.size() ? bytes_[address] : 0xFF; }
  void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const override {
    std::size_t held = address < bytes_.size() ? static_cast<std::size_t>(bytes_.size() - address) : 0;
    std::size_t n = count < held ? count : held;
    if (n > 0) std::memcpy(out, bytes_.data() + address, n);
    std::memset(out + n, 0xFF, count - n);
  }
  std::uint64_t End() const override { return bytes_.size(); }
  std::string Kind() const override { return "test memory"; }
  std::vector<pilk::MemorySegment> Segments() const override { return {{0, bytes_.size(), "RAM"}}; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A memory image of size bytes, all zero but the BIOS word at 0040:0013.
inline std::vector<std::uint8_t> BlankImage(std::size_t size, std::uint16_t biosKB = 640) {
  std::vector<std::uint8_t> image(size, 0);
  if (size > 0x414) {
    image[0x413] = static_cast<std::uint8_t>(biosKB & 0xFF);
    image[0x414] = static_cast<std::uint8_t>(biosKB >> 8);
  }
  return image;
}

inline void Put(std::vector<std::uint8_t>& image, std::size_t at, std::string_view bytes) {
  std::memcpy(image.data() + at, bytes.data(), bytes.size());
}

// A machine with only conventional memory (no XMS, no EMS driver).
inline pilk::MachineDesc LowOnlyMachine(std::vector<std::uint8_t> image) {
  pilk::MachineDesc m;
  m.Memory = std::make_shared<VectorMemory>(std::move(image));
  m.Name = "test machine";
  return m;
}

}  // namespace testing_machine
