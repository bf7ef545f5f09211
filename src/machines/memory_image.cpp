// Opening a memory image: the file is mapped once, and its first bytes say
// what it is (an ELF core by the ELF magic, a raw image otherwise).
#include <cstring>
#include <memory>
#include <string>

#include "machines/elf_core.h"
#include "machines/flat_memory.h"
#include "machines/formats_common.h"
#include "machines/machines.h"
#include "machines/mapped_file.h"
#include "machines/segmented_memory.h"

namespace pilk {
namespace {

std::shared_ptr<const PhysicalMemory> ElfCoreOf(std::shared_ptr<const MappedFile> file) {
  ElfCoreHeaders core = ParseElfCore(*file);
  return std::make_shared<SegmentedMemory>(std::move(file), std::move(core));
}

bool StartsWithElfMagic(const MappedFile& file) {
  if (file.Size() < 4) return false;
  std::uint8_t magic[4] = {};
  file.Copy(0, magic, sizeof magic);
  return std::memcmp(magic,
                     "\x7f"
                     "ELF",
                     4) == 0;
}

}  // namespace

std::shared_ptr<const PhysicalMemory> OpenRawImage(const std::string& path) {
  return std::make_shared<FlatMemory>(MappedFile::Open(path, MappedFile::Kind::MemoryImage));
}

std::shared_ptr<const PhysicalMemory> OpenElfCore(const std::string& path) {
  return ElfCoreOf(MappedFile::Open(path, MappedFile::Kind::MemoryImage));
}

std::shared_ptr<const PhysicalMemory> MemoryOf(std::shared_ptr<const MappedFile> file) {
  if (StartsWithElfMagic(*file)) return ElfCoreOf(std::move(file));
  return std::make_shared<FlatMemory>(std::move(file));
}

}  // namespace pilk
