// The interrupt calls the DOS platform's parts make, over the stubs.
#include "dos/dos.h"

namespace dos {

Layout Program;

void Interrupt(std::uint8_t vector, Regs& r) { dos_interrupt(vector, &r); }

Regs Dos(std::uint8_t function, Regs r) {
  r.AX = static_cast<std::uint16_t>((function << 8) | (r.AX & 0xFF));
  Interrupt(0x21, r);
  return r;
}

Regs Video(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  Regs r;
  r.AX = ax;
  r.BX = bx;
  r.CX = cx;
  r.DX = dx;
  r.DS = Program.Segment;
  r.ES = Program.Segment;
  Interrupt(0x10, r);
  return r;
}

}  // namespace dos
