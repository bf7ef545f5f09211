// PILK.EXE: the program on DOS itself. Start-up learns where DOS put the
// program, takes over the break key, critical errors and division errors,
// and runs the program, which ends through Halt.
#include "dos/dos.h"
#include "platform/process.h"
#include "program/driver/startup.h"

extern "C" {
extern std::uint16_t dos_start_psp;  // DS at the entry: the PSP
extern const char dos_image_end[];   // the end of code, data and stack (pilk.ld)
}

namespace {

std::uint32_t SavedDivideVector = 0;

// The vector as a far address: segment high, offset low.
void SetVector(std::uint8_t vector, std::uint32_t handler) {
  dos::Regs r;
  r.AX = static_cast<std::uint16_t>(0x2500 | vector);
  r.DS = static_cast<std::uint16_t>(handler >> 16);
  r.DX = static_cast<std::uint16_t>(handler & 0xFFFF);
  dos::Interrupt(0x21, r);
}

void SetVector(std::uint8_t vector, const void* handler) {
  SetVector(vector, (std::uint32_t{dos::Program.Segment} << 16) | dos::Near(handler));
}

std::uint32_t GetVector(std::uint8_t vector) {
  dos::Regs r;
  r.AX = static_cast<std::uint16_t>(0x3500 | vector);
  dos::Interrupt(0x21, r);
  return (std::uint32_t{r.ES} << 16) | r.BX;
}

[[noreturn]] void Refuse(const char* text) {
  dos::ConsoleWriteRaw(text);
  dos::Regs r;
  r.AX = 0x4C01;
  dos::Interrupt(0x21, r);
  __builtin_unreachable();
}

}  // namespace

namespace dos {

// DOS gives back INT 22h, 23h and 24h itself; INT 0 is the program's to
// give back.
void Terminate(std::uint8_t code) {
  if (SavedDivideVector != 0) SetVector(0x00, SavedDivideVector);
  Regs r;
  r.AX = static_cast<std::uint16_t>(0x4C00 | code);
  Interrupt(0x21, r);
  for (;;) {
  }
}

}  // namespace dos

extern "C" [[noreturn]] void DosMain() {
  dos::Layout& p = dos::Program;
  p.Segment = static_cast<std::uint16_t>(dos_code_segment());
  p.Psp = dos_start_psp;
  p.ImageBytes = dos::Near(dos_image_end);
  // INT 24h's Fail needs DOS 3.1.
  const dos::Regs version = dos::Dos(0x30);
  if ((version.AX & 0xFF) < 3 || ((version.AX & 0xFF) == 3 && (version.AX >> 8) < 10))
    Refuse("PILK needs DOS 3.1 or later.\r\n");
  p.Environment = static_cast<std::uint16_t>(dos_peek(p.Psp, 0x2C) | (dos_peek(p.Psp, 0x2D) << 8));
  if (p.Environment != 0) {
    // The size word of the environment's memory control block.
    const auto mcb = static_cast<std::uint16_t>(p.Environment - 1);
    p.EnvironmentParagraphs = static_cast<std::uint16_t>(dos_peek(mcb, 3) | (dos_peek(mcb, 4) << 8));
  }
  SavedDivideVector = GetVector(0x00);
  SetVector(0x00, dos_divide_handler);
  SetVector(0x23, dos_break_handler);
  SetVector(0x24, dos_critical_handler);
  dos::CommandLineStart();
  dos::KeyboardStart();
  PilkProgram();
  Halt(0);
}
