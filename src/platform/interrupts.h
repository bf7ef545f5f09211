// Software interrupts and far calls into the machine's drivers. The system
// reaches the XMS driver, the EMS driver and the DOS vector query only
// through these, with the register values the interfaces define.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

struct Registers {
  std::uint16_t AX = 0, BX = 0, CX = 0, DX = 0;
  std::uint16_t SI = 0, DI = 0, DS = 0, ES = 0;
  std::uint8_t AL() const { return static_cast<std::uint8_t>(AX & 0xFF); }
  std::uint8_t AH() const { return static_cast<std::uint8_t>(AX >> 8); }
  std::uint8_t BL() const { return static_cast<std::uint8_t>(BX & 0xFF); }
  void SetAH(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0x00FF) | (v << 8)); }
  void SetAL(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0xFF00) | v); }
  void SetBL(std::uint8_t v) { BX = static_cast<std::uint16_t>((BX & 0xFF00) | v); }
};

// INT n with the given registers: 0x21 (DOS, AH=0x35 get vector), 0x2F
// (AX=0x4300 / 0x4310, XMS installation and entry point), 0x67 (EMS).
void Intr(std::uint8_t interrupt, Registers& regs);

// A far call to the XMS driver's entry point, AH = function number.
void XmsFarCall(FarPtr entry, Registers& regs);
