// What the DOS platform's parts share: the register file the assembly
// stubs hand to an interrupt or a far call, the stubs themselves, and the
// program's place in memory as DOS loaded it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registers.h"

namespace dos {

// The program's register file and the flags that come back, in the order
// the stubs load and store them: AX, BX, CX, DX, SI, DI, DS, ES, flags.
struct Regs : Registers {
  std::uint16_t Flags = 0;
  bool Carry() const { return (Flags & 0x0001) != 0; }
  bool Zero() const { return (Flags & 0x0040) != 0; }
};
static_assert(sizeof(Registers) == 16 && sizeof(Regs) == 18);

// The program's memory as DOS loaded it, filled in at start-up.
struct Layout {
  std::uint16_t Segment = 0;      // code, data and stack: CS = DS = ES = SS
  std::uint16_t Psp = 0;          // the program segment prefix
  std::uint16_t Environment = 0;  // the environment copy (0: none)
  std::uint16_t EnvironmentParagraphs = 0;
  std::uint16_t ImageBytes = 0;  // code, data and stack from Segment:0000
};
extern Layout Program;

// Registers with the segment of a near pointer into the program's segment.
inline std::uint16_t Near(const void* p) { return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Runs the interrupt handler Registers hold the arguments for.
void Interrupt(std::uint8_t vector, Regs& r);
// INT 21h with AH = function, the rest of the registers as given.
Regs Dos(std::uint8_t function, Regs r = {});
// INT 10h with AX = ax, BX, CX, DX as given.
Regs Video(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0);

// The DOS end of the program: vectors given back, INT 21h AH=4Ch.
[[noreturn]] void Terminate(std::uint8_t code);

// Keys: start-up learns where standard input comes from.
void KeyboardStart();
// Teletype output without looking at the break key: for the end's reports.
void ConsoleWriteRaw(const char* text);
// The command tail, copied from the PSP at start-up.
void CommandLineStart();
// The open files, closed at the program's end.
void FilesCloseAll();

// The handlers the stubs reach.
extern "C" [[noreturn]] void DosBreakKey();     // INT 23h: DOS saw Ctrl-C or Ctrl-Break
extern "C" [[noreturn]] void DosDivideError();  // INT 0

}  // namespace dos

// The stubs (src/dos/stubs.asm), called with 32-bit stack slots.
extern "C" {
void dos_interrupt(std::uint32_t vector, dos::Regs* regs);
void dos_far_call(std::uint32_t entry, dos::Regs* regs);  // offset low, segment high
std::uint32_t dos_peek(std::uint32_t segment, std::uint32_t offset);
// count bytes from segment:offset (the offset wrapping in its segment) to out.
void dos_far_read(std::uint32_t segment, std::uint32_t offset, void* out, std::uint32_t count);
std::uint32_t dos_code_segment();
// The handlers, for INT 23h, 24h and 0, and the critical error seen (the
// low byte of DI, +1; 0 when none since it was cleared).
extern unsigned char dos_break_handler[], dos_critical_handler[], dos_divide_handler[];
extern volatile std::uint16_t dos_critical_error;
}
