// The register file a software interrupt or a far call into a driver hands
// over and gets back: the general registers, the index registers and the
// data and extra segments, with the byte halves the interfaces name.
#pragma once

#include <cstdint>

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
