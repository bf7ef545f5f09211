// What the fuzz targets share: a fuzzed input as a file that the loaders
// open by name like any other, a scratch folder of the process's own, and
// the check that a machine's memory reads alike byte by byte and in blocks.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/machine.h"

namespace pilk_fuzz {

// Ends the process with a message: a finding, reported as libFuzzer reports
// a crash (the input is saved) and as a failed run by the replayer.
[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// The bytes as a file in memory, then zeros up to length when it is longer:
// a path that the loaders open, map and read like a file on disk.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size, std::uint64_t length = 0) {
    fd_ = memfd_create("pilk-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) Finding("memfd_create failed");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) Finding("cannot write the memory file");
      done += static_cast<std::size_t>(n);
    }
    if (length > size && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) Finding("cannot extend the memory file");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A folder of this process's own under $TMPDIR (or /tmp), removed when the
// process ends normally.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pilk-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) Finding("cannot make a scratch folder in " + pattern);
    path_ = name.data();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Reads [address, address + count) both ways, one byte at a time and as a
// block, and requires the same bytes: the search reads memory in blocks,
// the checks and --describe byte by byte.
inline void CheckReadsAgree(const pilk::PhysicalMemory& memory, std::uint64_t address, std::size_t count) {
  std::vector<std::uint8_t> block(count, 0x5A);
  memory.ReadBlock(address, block.data(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t single = memory.Read(address + i);
    if (single != block[i]) {
      Finding("the byte at " + Hex(address + i) + " reads " + Hex(single) + " alone but " + Hex(block[i]) +
              " in a block from " + Hex(address));
    }
  }
}

// The reads around every edge the memory reports: the start and the end of
// each segment, the end of the memory, the first megabyte's edges.
inline void CheckEdges(const pilk::PhysicalMemory& memory) {
  constexpr std::uint64_t kWindow = 48;
  std::vector<std::uint64_t> edges{0, 0x413, 0xA0000, 0x100000, 0x110000, memory.End()};
  const std::vector<pilk::MemorySegment> segments = memory.Segments();
  for (std::size_t i = 0; i < segments.size() && i < 32; ++i) {
    edges.push_back(segments[i].Address);
    edges.push_back(segments[i].Address + segments[i].Size);
  }
  for (std::uint64_t edge : edges) {
    const std::uint64_t from = edge > kWindow ? edge - kWindow : 0;
    const std::uint64_t room = ~std::uint64_t{0} - from;
    CheckReadsAgree(memory, from, static_cast<std::size_t>(std::min<std::uint64_t>(2 * kWindow, room)));
  }
}

}  // namespace pilk_fuzz
