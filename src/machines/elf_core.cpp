// ELF cores as a machine's physical memory: the cores that emulators and
// virtual machines write of a guest (QEMU's dump-guest-memory, VirtualBox's
// dumpvmcore). Every PT_LOAD segment stands at its physical address; bytes
// past a segment's file bytes up to its memory size are zeros; segments with
// no file bytes (MMIO ranges) and the gaps between segments are absent and
// read as 0xFF.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "machines/machines.h"
#include "platform/machine.h"
#include "machines/machine_files.h"

namespace pilk {
namespace {

constexpr std::uint32_t PtLoad = 1;
constexpr std::uint16_t EtCore = 4;
constexpr std::uint16_t PnXnum = 0xFFFF;

// Reads of the flat index cover whole 4 KB pages up to this address, so that
// conventional memory, the high memory area and the first megabytes of
// extended memory cost one table look-up per byte.
constexpr std::uint64_t PageShift = 12;
constexpr std::uint64_t PageSize = std::uint64_t{1} << PageShift;
constexpr std::uint64_t IndexedLimit = std::uint64_t{256} << 20;

const std::array<std::uint8_t, PageSize>& ZeroPage() {
  static const std::array<std::uint8_t, PageSize> page{};
  return page;
}
const std::array<std::uint8_t, PageSize>& AbsentPage() {
  static const std::array<std::uint8_t, PageSize> page = [] {
    std::array<std::uint8_t, PageSize> p{};
    p.fill(0xFF);
    return p;
  }();
  return page;
}

// A read-only mapping of a whole file.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang the open
    if (fd < 0) throw HostError(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      throw HostError(path + ": cannot read: " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      throw HostError(path + ": not a regular file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        int err = errno;
        ::close(fd);
        throw HostError(path + ": cannot map: " + std::strerror(err));
      }
      data_ = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

std::uint64_t Le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct LoadSegment {
  std::uint64_t Address = 0;   // p_paddr
  std::uint64_t MemSize = 0;   // p_memsz
  std::uint64_t FileSize = 0;  // p_filesz
  std::uint64_t Offset = 0;    // p_offset
  std::size_t Index = 0;       // program header number
  std::uint64_t End() const { return Address + MemSize; }
  bool Present() const { return FileSize > 0; }
};

class ElfCoreMemory final : public PhysicalMemory {
 public:
  explicit ElfCoreMemory(const std::string& path) : path_(path), file_(path) { Parse(); }

  std::uint8_t Read(std::uint64_t address) const override {
    if (address < indexedEnd_) {
      const std::uint8_t* page = pages_[address >> PageShift];
      if (page != nullptr) return page[address & (PageSize - 1)];
    }
    const LoadSegment* s = Find(address);
    if (s == nullptr || !s->Present()) return 0xFF;
    std::uint64_t inSeg = address - s->Address;
    return inSeg < s->FileSize ? file_.Data()[s->Offset + inSeg] : 0;
  }

  void ReadBlock(std::uint64_t address, std::uint8_t* out, std::size_t count) const override {
    while (count > 0) {
      const LoadSegment* s = Find(address);
      std::size_t run = count;
      if (s == nullptr) {
        // Absent up to the next segment (or to the end of the request).
        auto next = std::upper_bound(segments_.begin(), segments_.end(), address,
                                     [](std::uint64_t a, const LoadSegment& seg) { return a < seg.Address; });
        if (next != segments_.end()) run = static_cast<std::size_t>(std::min<std::uint64_t>(count, next->Address - address));
        std::memset(out, 0xFF, run);
      } else {
        std::uint64_t inSeg = address - s->Address;
        run = static_cast<std::size_t>(std::min<std::uint64_t>(count, s->MemSize - inSeg));
        if (!s->Present()) {
          std::memset(out, 0xFF, run);
        } else if (inSeg < s->FileSize) {
          run = static_cast<std::size_t>(std::min<std::uint64_t>(run, s->FileSize - inSeg));
          std::memcpy(out, file_.Data() + s->Offset + inSeg, run);
        } else {
          std::memset(out, 0, run);
        }
      }
      out += run;
      address += run;
      count -= run;
    }
  }

  std::uint64_t End() const override { return end_; }
  std::string Kind() const override { return elf64_ ? "ELF64 core" : "ELF32 core"; }
  std::string Path() const override { return path_; }

  std::vector<MemorySegment> Segments() const override {
    std::vector<MemorySegment> out;
    for (const LoadSegment& s : segments_) {
      MemorySegment m;
      m.Address = s.Address;
      m.Size = s.Present() ? s.MemSize : 0;
      if (!s.Present()) {
        m.Note = "0x" + HexString(s.Address) + "-0x" + HexString(s.End() - 1) +
                 " has no bytes in the file (MMIO): absent, reads as FF";
      } else if (s.FileSize < s.MemSize) {
        m.Note = "file bytes 0x" + HexString(s.Offset) + "-0x" + HexString(s.Offset + s.FileSize - 1) + ", then " +
                 std::to_string(s.MemSize - s.FileSize) + " zero bytes";
      } else {
        m.Note = "file bytes 0x" + HexString(s.Offset) + "-0x" + HexString(s.Offset + s.FileSize - 1);
      }
      out.push_back(std::move(m));
    }
    return out;
  }

  std::uint64_t ContiguousEnd(std::uint64_t from) const override {
    const LoadSegment* s = Find(from);
    if (s == nullptr || !s->Present()) return from;
    std::uint64_t end = s->End();
    for (auto it = segments_.begin() + (s - segments_.data()) + 1; it != segments_.end(); ++it) {
      if (it->Address != end || !it->Present()) break;
      end = it->End();
    }
    return end;
  }

 private:
  [[noreturn]] void Fail(const std::string& problem) const { throw HostError(path_ + ": " + problem); }

  // The segment holding address, or null in a gap.
  const LoadSegment* Find(std::uint64_t address) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), address,
                               [](std::uint64_t a, const LoadSegment& seg) { return a < seg.Address; });
    if (it == segments_.begin()) return nullptr;
    --it;
    return address < it->End() ? &*it : nullptr;
  }

  void Parse() {
    const std::uint8_t* d = file_.Data();
    const std::size_t size = file_.Size();
    if (size < 4 || std::memcmp(d, "\x7f" "ELF", 4) != 0) Fail("not an ELF file (bad magic)");
    if (size < 16) Fail("too short for an ELF header (" + std::to_string(size) + " bytes)");
    if (d[4] != 1 && d[4] != 2) Fail("unknown ELF class " + std::to_string(d[4]) + " (only ELF32 and ELF64 are read)");
    elf64_ = d[4] == 2;
    if (d[5] != 1) Fail("not a little-endian ELF file (data encoding " + std::to_string(d[5]) + ")");
    const std::size_t ehsize = elf64_ ? 64 : 52;
    if (size < ehsize) Fail("too short for an ELF header (" + std::to_string(size) + " bytes)");

    const std::uint64_t type = Le(d + 16, 2);
    if (type != EtCore) Fail("not an ELF core file (ELF type " + std::to_string(type) + ")");
    const std::uint64_t phoff = elf64_ ? Le(d + 32, 8) : Le(d + 28, 4);
    const std::uint64_t shoff = elf64_ ? Le(d + 40, 8) : Le(d + 32, 4);
    const std::uint64_t phentsize = Le(d + (elf64_ ? 54 : 42), 2);
    std::uint64_t phnum = Le(d + (elf64_ ? 56 : 44), 2);
    const std::uint64_t shentsize = Le(d + (elf64_ ? 58 : 46), 2);
    const std::size_t phMin = elf64_ ? 56 : 32;
    const std::size_t shMin = elf64_ ? 64 : 40;

    if (phnum == PnXnum) {
      // The real count is in section header 0's sh_info.
      if (shoff == 0) Fail("program header count is PN_XNUM but there is no section header 0");
      if (shentsize < shMin) Fail("section header entries of " + std::to_string(shentsize) + " bytes are too small");
      if (shoff > size || size - shoff < shentsize) Fail("section header 0 lies past the end of the file");
      phnum = Le(d + shoff + (elf64_ ? 44 : 28), 4);
    }
    if (phnum == 0) Fail("holds no program headers, so no memory");
    if (phentsize < phMin) Fail("program header entries of " + std::to_string(phentsize) + " bytes are too small");
    if (phoff > size || (size - phoff) / phentsize < phnum) Fail("program header table lies past the end of the file");

    bool anyPhysical = false;
    bool anyVirtual = false;
    for (std::uint64_t i = 0; i < phnum; ++i) {
      const std::uint8_t* ph = d + phoff + i * phentsize;
      if (Le(ph, 4) != PtLoad) continue;
      LoadSegment s;
      s.Index = static_cast<std::size_t>(i);
      std::uint64_t vaddr = 0;
      if (elf64_) {
        s.Offset = Le(ph + 8, 8);
        vaddr = Le(ph + 16, 8);
        s.Address = Le(ph + 24, 8);
        s.FileSize = Le(ph + 32, 8);
        s.MemSize = Le(ph + 40, 8);
      } else {
        s.Offset = Le(ph + 4, 4);
        vaddr = Le(ph + 8, 4);
        s.Address = Le(ph + 12, 4);
        s.FileSize = Le(ph + 16, 4);
        s.MemSize = Le(ph + 20, 4);
      }
      const std::string name = "segment " + std::to_string(i);
      if (s.FileSize > s.MemSize)
        Fail(name + " holds more file bytes (" + std::to_string(s.FileSize) + ") than its memory size (" +
             std::to_string(s.MemSize) + ")");
      if (s.FileSize > 0 && (s.Offset > size || size - s.Offset < s.FileSize))
        Fail(name + " (file bytes 0x" + HexString(s.Offset) + ", " + std::to_string(s.FileSize) +
             " bytes) reaches past the end of the file (" + std::to_string(size) + " bytes): the core is cut short");
      if (s.MemSize > ~std::uint64_t{0} - s.Address) Fail(name + " runs past the end of the address space");
      if (s.Address != 0) anyPhysical = true;
      if (vaddr != 0) anyVirtual = true;
      if (s.MemSize > 0) segments_.push_back(s);
    }
    if (!anyPhysical && anyVirtual)
      Fail("a process core (its segments carry virtual addresses and no physical ones), not a machine's memory");
    if (segments_.empty()) Fail("holds no memory segments");

    std::sort(segments_.begin(), segments_.end(),
              [](const LoadSegment& a, const LoadSegment& b) { return a.Address < b.Address; });
    for (std::size_t i = 1; i < segments_.size(); ++i) {
      const LoadSegment& a = segments_[i - 1];
      const LoadSegment& b = segments_[i];
      if (b.Address < a.End())
        Fail("segments " + std::to_string(a.Index) + " (0x" + HexString(a.Address) + "-0x" + HexString(a.End() - 1) +
             ") and " + std::to_string(b.Index) + " (0x" + HexString(b.Address) + "-0x" + HexString(b.End() - 1) +
             ") overlap");
    }
    for (const LoadSegment& s : segments_)
      if (s.Present()) end_ = std::max(end_, s.End());

    BuildIndex();
  }

  // One pointer per 4 KB page below IndexedLimit: the page's bytes in the
  // file, a page of zeros or of 0xFF, or null when the page is mixed.
  void BuildIndex() {
    indexedEnd_ = std::min<std::uint64_t>((std::max(end_, std::uint64_t{0x110000}) + PageSize - 1) & ~(PageSize - 1),
                                          IndexedLimit);
    pages_.assign(static_cast<std::size_t>(indexedEnd_ >> PageShift), nullptr);
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      const std::uint64_t first = std::uint64_t{p} << PageShift;
      const LoadSegment* s = Find(first);
      if (s == nullptr) {
        auto next = std::upper_bound(segments_.begin(), segments_.end(), first,
                                     [](std::uint64_t a, const LoadSegment& seg) { return a < seg.Address; });
        if (next == segments_.end() || next->Address >= first + PageSize) pages_[p] = AbsentPage().data();
        continue;
      }
      if (s->End() - first < PageSize) continue;  // the page runs past the segment
      const std::uint64_t inSeg = first - s->Address;
      if (!s->Present())
        pages_[p] = AbsentPage().data();
      else if (inSeg >= s->FileSize)
        pages_[p] = ZeroPage().data();
      else if (s->FileSize - inSeg >= PageSize)
        pages_[p] = file_.Data() + s->Offset + inSeg;
    }
  }

  std::string path_;
  MappedFile file_;
  bool elf64_ = false;
  std::vector<LoadSegment> segments_;  // by address, memory size > 0
  std::uint64_t end_ = 0;
  std::uint64_t indexedEnd_ = 0;
  std::vector<const std::uint8_t*> pages_;
};

}  // namespace

std::shared_ptr<const PhysicalMemory> OpenElfCore(const std::string& path) {
  return std::make_shared<ElfCoreMemory>(path);
}

}  // namespace pilk
