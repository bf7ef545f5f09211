// The program's interrupts and its far call into the XMS driver: the
// machine's own handlers and driver, reached through the stubs.
#include "platform/interrupts.h"

#include "dos/dos.h"

namespace {

dos::Regs From(const Registers& regs) {
  dos::Regs r;
  r.AX = regs.AX;
  r.BX = regs.BX;
  r.CX = regs.CX;
  r.DX = regs.DX;
  r.SI = regs.SI;
  r.DI = regs.DI;
  r.DS = regs.DS;
  r.ES = regs.ES;
  return r;
}

void Back(const dos::Regs& r, Registers& regs) {
  regs.AX = r.AX;
  regs.BX = r.BX;
  regs.CX = r.CX;
  regs.DX = r.DX;
  regs.SI = r.SI;
  regs.DI = r.DI;
  regs.DS = r.DS;
  regs.ES = r.ES;
}

}  // namespace

void Intr(std::uint8_t interrupt, Registers& regs) {
  dos::Regs r = From(regs);
  dos::Interrupt(interrupt, r);
  Back(r, regs);
}

void XmsFarCall(FarPtr entry, Registers& regs) {
  dos::Regs r = From(regs);
  dos_far_call((static_cast<std::uint32_t>(entry.Segment) << 16) | entry.Offset, &r);
  Back(r, regs);
}
