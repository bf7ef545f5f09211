// Builds ELF cores in memory for the tests: a PT_NOTE, then PT_LOAD
// segments with the given physical addresses, file bytes and memory sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace pilk_test {

using Bytes = std::vector<std::uint8_t>;

struct Seg {
  std::uint32_t Type = 1;  // PT_LOAD
  std::uint64_t Paddr = 0;
  std::uint64_t Vaddr = 0;
  Bytes Data;                 // the file bytes
  std::uint64_t MemSize = 0;  // 0: the size of Data
};

struct CoreSpec {
  bool Elf64 = true;
  bool Xnum = false;  // count in section header 0
  std::vector<Seg> Segs;
};

inline void Put(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  if (b.size() < at + static_cast<std::size_t>(n)) b.resize(at + static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header, a PT_NOTE, the program headers, then each segment's bytes.
inline Bytes BuildCore(const CoreSpec& spec) {
  const bool w = spec.Elf64;
  const std::size_t ehsize = w ? 64 : 52, phsize = w ? 56 : 32, shsize = w ? 64 : 40;
  std::vector<Seg> segs = spec.Segs;
  Seg note;
  note.Type = 4;  // PT_NOTE, ignored
  note.Data = Bytes(20, 0xAB);
  segs.insert(segs.begin(), note);
  const std::size_t phoff = ehsize;
  const std::size_t shoff = phoff + phsize * segs.size();
  std::size_t dataAt = shoff + (spec.Xnum ? shsize : 0);
  Bytes b(dataAt, 0);
  std::memcpy(b.data(),
              "\x7f"
              "ELF",
              4);
  b[4] = w ? 2 : 1;
  b[5] = 1;
  b[6] = 1;
  Put(b, 16, 4, 2);  // ET_CORE
  Put(b, 18, 3, 2);  // EM_386
  Put(b, 20, 1, 4);
  Put(b, w ? 32 : 28, phoff, w ? 8 : 4);
  Put(b, w ? 40 : 32, spec.Xnum ? shoff : 0, w ? 8 : 4);
  Put(b, w ? 52 : 40, ehsize, 2);
  Put(b, w ? 54 : 42, phsize, 2);
  Put(b, w ? 56 : 44, spec.Xnum ? 0xFFFF : segs.size(), 2);
  Put(b, w ? 58 : 46, shsize, 2);
  Put(b, w ? 60 : 48, spec.Xnum ? 1 : 0, 2);
  if (spec.Xnum) Put(b, shoff + (w ? 44 : 28), segs.size(), 4);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    const std::size_t ph = phoff + i * phsize;
    const std::uint64_t off = s.Data.empty() ? 0 : dataAt;
    const std::uint64_t memsz = s.MemSize ? s.MemSize : s.Data.size();
    Put(b, ph, s.Type, 4);
    if (w) {
      Put(b, ph + 8, off, 8);
      Put(b, ph + 16, s.Vaddr, 8);
      Put(b, ph + 24, s.Paddr, 8);
      Put(b, ph + 32, s.Data.size(), 8);
      Put(b, ph + 40, memsz, 8);
    } else {
      Put(b, ph + 4, off, 4);
      Put(b, ph + 8, s.Vaddr, 4);
      Put(b, ph + 12, s.Paddr, 4);
      Put(b, ph + 16, s.Data.size(), 4);
      Put(b, ph + 20, memsz, 4);
    }
    b.insert(b.end(), s.Data.begin(), s.Data.end());
    dataAt = b.size();
  }
  return b;
}

inline Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

}  // namespace pilk_test
