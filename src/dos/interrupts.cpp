// The program's interrupts and its far call into the XMS driver: the
// machine's own handlers and driver, reached through the stubs.
#include "platform/interrupts.h"

#include "dos/dos.h"

void Intr(std::uint8_t interrupt, Registers& regs) {
  dos::Regs r{regs};
  dos::Interrupt(interrupt, r);
  regs = r;
}

void XmsFarCall(FarPtr entry, Registers& regs) {
  dos::Regs r{regs};
  dos_far_call((static_cast<std::uint32_t>(entry.Segment) << 16) | entry.Offset, &r);
  regs = r;
}
