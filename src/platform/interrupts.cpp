// The software interrupts the system calls and the far call into the XMS
// driver, answered by the platform's own drivers and DOS services.
#include "platform/interrupts.h"
#include "platform/ems_driver.h"
#include "platform/installed_machine.h"
#include "platform/real_mode.h"
#include "platform/xms_driver.h"

namespace {

// The ROM's bare interrupt return, where unused vectors lead.
constexpr std::uint16_t RomSegment = 0xF000;
constexpr std::uint16_t RomIretOffset = 0xFF53;

// True when the zero-terminated string at offset 10 of the segment holds the
// EMS device name. The string ends at its first zero byte or at offset
// 0xFFFF of the segment, whichever comes first.
bool SegmentNamesEms(std::uint16_t segment) {
  const auto* name = reinterpret_cast<const std::uint8_t*>(pilk::EmsDeviceName);
  std::size_t matched = 0;
  for (std::uint32_t offset = 10; offset <= 0xFFFF; ++offset) {
    const std::uint8_t b = ReadRealByte(MakeFar(segment, static_cast<std::uint16_t>(offset)));
    if (b == 0) return false;
    if (b == name[matched]) {
      if (++matched == pilk::EmsDeviceNameLength) return true;
    } else {
      // No part of the name repeats its start, so a mismatch restarts the
      // match, the byte itself possibly being the first letter.
      matched = (b == name[0]) ? 1 : 0;
    }
  }
  return false;
}

// The segment INT 0x67 leads to on a machine without an EMS driver: one
// whose string at offset 10 holds no EMS name. The ROM's segment as a rule;
// failing that, the first segment whose string is empty.
std::uint16_t SegmentWithoutEms() {
  if (!SegmentNamesEms(RomSegment)) return RomSegment;
  for (std::uint32_t s = 0; s <= 0xFFFF; ++s) {
    if (ReadRealByte(MakeFar(static_cast<std::uint16_t>(s), 10)) == 0) return static_cast<std::uint16_t>(s);
  }
  for (std::uint32_t s = 0; s <= 0xFFFF; ++s) {
    if (!SegmentNamesEms(static_cast<std::uint16_t>(s))) return static_cast<std::uint16_t>(s);
  }
  return RomSegment;
}

void GetVector(Registers& r) {
  const std::uint8_t vector = r.AL();
  if (vector == 0x67) {
    if (pilk::EmsDriverInstalled()) {
      r.ES = pilk::EmsDriverHeaderSegment();
      r.BX = pilk::EmsInterruptOffset;
    } else {
      r.ES = SegmentWithoutEms();
      r.BX = RomIretOffset;
    }
    return;
  }
  // Other vectors as the machine's interrupt table holds them.
  const std::uint32_t at = std::uint32_t{vector} * 4;
  auto word = [](std::uint32_t linear) {
    return static_cast<std::uint16_t>(pilk::installed::ViewByte(linear) | (pilk::installed::ViewByte(linear + 1) << 8));
  };
  r.BX = word(at);
  r.ES = word(at + 2);
}

void Multiplex(Registers& r) {
  if (!pilk::XmsDriverInstalled()) return;  // nobody answers
  if (r.AX == 0x4300) {
    r.SetAL(0x80);
  } else if (r.AX == 0x4310) {
    r.ES = pilk::XmsDriverEntryPoint.Segment;
    r.BX = pilk::XmsDriverEntryPoint.Offset;
  }
}

}  // namespace

void Intr(std::uint8_t interrupt, Registers& regs) {
  switch (interrupt) {
    case 0x21:
      if (regs.AH() == 0x35) GetVector(regs);
      break;
    case 0x2F: Multiplex(regs); break;
    case 0x67: pilk::EmsDriverCall(regs); break;
    default: break;
  }
}

void XmsFarCall(FarPtr entry, Registers& regs) { pilk::XmsDriverCall(regs, entry == pilk::XmsDriverEntryPoint); }
