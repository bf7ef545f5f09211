// A memory of any size that holds no bytes of its own: byte a reads a & 0x7F,
// but the BIOS word says 640 KB. Lets layouts and warnings be tested up to
// and past 4 GiB without a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace pilk_test {

class Huge final : public pilk::PhysicalMemory {
 public:
  explicit Huge(std::uint64_t end) : end_(end) {}
  std::uint8_t Read(std::uint64_t a) const override {
    if (a >= end_) return 0xFF;
    if (a == 0x413) return 0x80;
    if (a == 0x414) return 0x02;
    return static_cast<std::uint8_t>(a & 0x7F);
  }
  std::uint64_t End() const override { return end_; }
  std::string Kind() const override { return "huge"; }
  std::vector<pilk::MemorySegment> Segments() const override { return {{0, end_, "RAM"}}; }

 private:
  std::uint64_t end_;
};

}  // namespace pilk_test
