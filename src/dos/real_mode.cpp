// Real-mode memory as it is: far reads through a segment register, the BIOS
// data area, and the program's own memory as DOS loaded it.
#include "platform/real_mode.h"

#include "dos/dos.h"
#include "platform/real_mode_services.h"

namespace {

std::uint16_t DataSegment = 0;
std::uint16_t DataSize = 0;

std::uint32_t Linear(std::uint16_t segment, std::uint32_t offset) { return (std::uint32_t{segment} << 4) + offset; }

// Whether linear addresses [first, last] meet the data segment.
bool MeetsData(std::uint32_t first, std::uint32_t last) {
  const std::uint32_t data = Linear(DataSegment, 0);
  return DataSize != 0 && last >= data && first < data + DataSize;
}

}  // namespace

std::uint8_t ReadRealByte(FarPtr p) { return static_cast<std::uint8_t>(dos_peek(p.Segment, p.Offset)); }

bool ReadRealRun(FarPtr from, std::uint8_t* out, std::size_t count) {
  if (count == 0) return true;
  if (count > 0xFFFF) return false;
  // The run as one or two stretches of its segment: up to offset 0xFFFF,
  // and from offset 0 where the offset comes round.
  const std::uint32_t end = std::uint32_t{from.Offset} + static_cast<std::uint32_t>(count) - 1;
  const std::uint32_t firstEnd = end > 0xFFFF ? 0xFFFF : end;
  if (MeetsData(Linear(from.Segment, from.Offset), Linear(from.Segment, firstEnd))) return false;
  if (end > 0xFFFF && MeetsData(Linear(from.Segment, 0), Linear(from.Segment, end - 0x10000))) return false;
  dos_far_read(from.Segment, from.Offset, out, static_cast<std::uint32_t>(count));
  return true;
}

OwnRange OwnDataRange() {
  const FarPtr first = MakeFar(DataSegment, 0);
  if (DataSize == 0) return {first, first};
  return {first, MakeFar(DataSegment, static_cast<std::uint16_t>(DataSize - 1))};
}

// The PSP, the environment copy and the program (code, data and stack):
// what the program writes. The block DOS loaded PILK.EXE into holds free
// memory between the PSP and the loader at its top, which is not its own;
// the loader holds nothing a search could take for text.
OwnMemory OwnMemoryRanges() {
  const dos::Layout& p = dos::Program;
  OwnMemory own;
  own.Ranges[own.Count++] = {MakeFar(p.Psp, 0), MakeFar(p.Psp, 0xFF)};
  if (p.Environment != 0 && p.EnvironmentParagraphs != 0) {
    own.Ranges[own.Count++] = {MakeFar(p.Environment, 0),
                               MakeFar(p.Environment, static_cast<std::uint16_t>(p.EnvironmentParagraphs * 16 - 1))};
  }
  own.Ranges[own.Count++] = {MakeFar(p.Segment, 0), MakeFar(p.Segment, static_cast<std::uint16_t>(p.ImageBytes - 1))};
  return own;
}

std::uint16_t BiosMemorySizeKB() {
  return static_cast<std::uint16_t>(dos_peek(0x40, 0x13) | (dos_peek(0x40, 0x14) << 8));
}

std::uint16_t ProgramDataSegment() { return DataSegment; }

// The data segment is paragraph-aligned in the image (the linker script
// places it so): its far pointers are DataSegment:offset-in-the-segment.
void RegisterProgramData(void* base, std::size_t size) {
  DataSegment = static_cast<std::uint16_t>(dos::Program.Segment + dos::Near(base) / 16);
  DataSize = static_cast<std::uint16_t>(size);
}
