// Parsing an ELF core's headers: the ELF header, the program header count
// (from section header 0 when it is PN_XNUM) and the PT_LOAD segments, each
// checked against the file's size and against the others.
#include "machines/elf_core.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "machines/formats_common.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace pilk {
namespace {

constexpr std::uint32_t PtLoad = 1;
constexpr std::uint16_t EtCore = 4;
constexpr std::uint16_t PnXnum = 0xFFFF;

std::uint64_t Le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

class CoreParser {
 public:
  explicit CoreParser(const MappedFile& file) : file_(file), size_(file.Size()) {}

  ElfCoreHeaders Parse() {
    ReadElfHeader();
    ReadLoadSegments();
    CheckOverlaps();
    return std::move(core_);
  }

 private:
  [[noreturn]] void Fail(const std::string& problem) const {
    throw HostError(Printable(file_.Path()) + ": " + problem);
  }

  void ReadElfHeader() {
    std::array<std::uint8_t, 64> h{};
    file_.Copy(0, h.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size_, h.size())));
    if (size_ < 4 || std::memcmp(h.data(),
                                 "\x7f"
                                 "ELF",
                                 4) != 0)
      Fail("not an ELF file (bad magic)");
    if (size_ < 16) Fail("too short for an ELF header (" + std::to_string(size_) + " bytes)");
    if (h[4] != 1 && h[4] != 2) Fail("unknown ELF class " + std::to_string(h[4]) + " (only ELF32 and ELF64 are read)");
    core_.Elf64 = elf64_ = h[4] == 2;
    if (h[5] != 1) Fail("not a little-endian ELF file (data encoding " + std::to_string(h[5]) + ")");
    if (size_ < (elf64_ ? 64u : 52u)) Fail("too short for an ELF header (" + std::to_string(size_) + " bytes)");

    const std::uint64_t type = Le(&h[16], 2);
    if (type != EtCore) Fail("not an ELF core file (ELF type " + std::to_string(type) + ")");
    phoff_ = elf64_ ? Le(&h[32], 8) : Le(&h[28], 4);
    phentsize_ = Le(&h[elf64_ ? 54 : 42], 2);
    phnum_ = Le(&h[elf64_ ? 56 : 44], 2);
    if (phnum_ == PnXnum) phnum_ = ExtendedCount(elf64_ ? Le(&h[40], 8) : Le(&h[32], 4), Le(&h[elf64_ ? 58 : 46], 2));
    if (phnum_ == 0) Fail("holds no program headers, so no memory");
    if (phentsize_ < (elf64_ ? 56u : 32u))
      Fail("program header entries of " + std::to_string(phentsize_) + " bytes are too small");
    if (phoff_ > size_ || (size_ - phoff_) / phentsize_ < phnum_)
      Fail("program header table lies past the end of the file");
  }

  // The real program header count, in section header 0's sh_info.
  std::uint64_t ExtendedCount(std::uint64_t shoff, std::uint64_t shentsize) const {
    if (shoff == 0) Fail("program header count is PN_XNUM but there is no section header 0");
    if (shentsize < (elf64_ ? 64u : 40u))
      Fail("section header entries of " + std::to_string(shentsize) + " bytes are too small");
    if (shoff > size_ || size_ - shoff < shentsize) Fail("section header 0 lies past the end of the file");
    std::array<std::uint8_t, 4> info{};
    file_.Copy(shoff + (elf64_ ? 44 : 28), info.data(), info.size());
    return Le(info.data(), 4);
  }

  void ReadLoadSegments() {
    bool anyPhysical = false;
    bool anyVirtual = false;
    for (std::uint64_t i = 0; i < phnum_; ++i) {
      // The table lies in the file and an entry holds at least these bytes.
      std::array<std::uint8_t, 56> p{};
      file_.Copy(phoff_ + i * phentsize_, p.data(), elf64_ ? 56 : 32);
      if (Le(p.data(), 4) != PtLoad) continue;
      LoadSegment s;
      s.Index = static_cast<std::size_t>(i);
      const std::uint64_t vaddr = elf64_ ? Le(&p[16], 8) : Le(&p[8], 4);
      s.Offset = elf64_ ? Le(&p[8], 8) : Le(&p[4], 4);
      s.Address = elf64_ ? Le(&p[24], 8) : Le(&p[12], 4);
      s.FileSize = elf64_ ? Le(&p[32], 8) : Le(&p[16], 4);
      s.MemSize = elf64_ ? Le(&p[40], 8) : Le(&p[20], 4);
      CheckSegment(s);
      anyPhysical = anyPhysical || s.Address != 0;
      anyVirtual = anyVirtual || vaddr != 0;
      if (s.MemSize > 0) core_.Segments.push_back(s);
    }
    if (!anyPhysical && anyVirtual)
      Fail("a process core (its segments carry virtual addresses and no physical ones), not a machine's memory");
    if (core_.Segments.empty()) Fail("holds no memory segments");
  }

  void CheckSegment(const LoadSegment& s) const {
    const std::string name = "segment " + std::to_string(s.Index);
    if (s.FileSize > s.MemSize)
      Fail(name + " holds more file bytes (" + std::to_string(s.FileSize) + ") than its memory size (" +
           std::to_string(s.MemSize) + ")");
    if (s.FileSize > 0 && (s.Offset > size_ || size_ - s.Offset < s.FileSize))
      Fail(name + " (file bytes 0x" + HexString(s.Offset) + ", " + std::to_string(s.FileSize) +
           " bytes) reaches past the end of the file (" + std::to_string(size_) + " bytes): the core is cut short");
    if (s.MemSize > ~std::uint64_t{0} - s.Address) Fail(name + " runs past the end of the address space");
  }

  void CheckOverlaps() {
    auto& segments = core_.Segments;
    std::sort(segments.begin(), segments.end(),
              [](const LoadSegment& a, const LoadSegment& b) { return a.Address < b.Address; });
    for (std::size_t i = 1; i < segments.size(); ++i) {
      const LoadSegment& a = segments[i - 1];
      const LoadSegment& b = segments[i];
      if (b.Address < a.End())
        Fail("segments " + std::to_string(a.Index) + " (0x" + HexString(a.Address) + "-0x" + HexString(a.End() - 1) +
             ") and " + std::to_string(b.Index) + " (0x" + HexString(b.Address) + "-0x" + HexString(b.End() - 1) +
             ") overlap");
    }
  }

  const MappedFile& file_;
  const std::uint64_t size_;
  bool elf64_ = false;
  std::uint64_t phoff_ = 0;
  std::uint64_t phentsize_ = 0;
  std::uint64_t phnum_ = 0;
  ElfCoreHeaders core_;
};

}  // namespace

ElfCoreHeaders ParseElfCore(const MappedFile& file) { return CoreParser(file).Parse(); }

}  // namespace pilk
