// The entry points into the machine's drivers and DOS: software interrupts
// and the far call to the XMS driver. The system reaches the XMS driver,
// the EMS driver and the DOS vector query only through these, with the
// register values the interfaces define.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"
#include "platform/registers.h"

// INT n with the given registers: 0x21 (DOS, AH=0x35 get vector), 0x2F
// (AX=0x4300 / 0x4310, XMS installation and entry point), 0x67 (EMS).
void Intr(std::uint8_t interrupt, Registers& regs);

// A far call to the XMS driver's entry point, AH = function number.
void XmsFarCall(FarPtr entry, Registers& regs);
