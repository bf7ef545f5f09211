// What the platform's real-mode memory, INT services and drivers share about
// the machine that is installed. Private to the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/machine.h"
#include "platform/real_mode.h"

namespace pilk::installed {

// Linear addresses that real-mode segment:offset pairs reach: the first
// megabyte and the high memory area (0x100000-0x10FFEF), rounded up.
inline constexpr std::uint32_t RealSpaceSize = 0x110000;
inline constexpr std::uint32_t OneMegabyte = 0x100000;

// Segment the program's data gets on a machine that does not hold it (a raw
// image): the drivers still write into the caller's buffers there.
inline constexpr std::uint16_t NotionalDataSegment = 0x1000;

// Puts real-mode memory on the machine's physical memory: copies the first
// 0x110000 bytes into the real-mode view, sets the BIOS size, the A20 line,
// where the program's data lies (live: the machine's memory there is the
// program's data segment) and the further memory that is the program's own.
void InstallRealMemory(std::shared_ptr<const PhysicalMemory> memory, std::uint16_t biosKB, bool a20Enabled,
                       std::uint16_t dataSegment, bool dataLive, std::span<const CaptureRange> ownMemory);

// Lays bytes over the real-mode view (a driver header the image lacks).
void OverlayRealBytes(std::uint32_t linear, const std::uint8_t* bytes, std::size_t count);

// The real-mode view's byte at a linear address below 0x110000, without the
// program's data window and without the A20 rule.
std::uint8_t ViewByte(std::uint32_t linear);

// The physical memory of the installed machine (an empty memory when none is).
const PhysicalMemory& Memory();

// The A20 line.
bool A20();
void SetA20(bool enabled);

// The linear address a real-mode access reaches: from 0x100000 up it wraps
// to the bottom of memory unless the A20 line is enabled.
inline std::uint32_t Wrap(std::uint32_t linear, bool a20) { return a20 ? linear : (linear & 0xFFFFF); }

inline std::uint32_t LinearOfFar(FarPtr p) { return (static_cast<std::uint32_t>(p.Segment) << 4) + p.Offset; }

// The conventional memory size the machine reports: its BiosKB, or else the
// word at 0040:0013 of its memory. Throws HostError naming the source when
// the image is too short to hold the word, or the word is 0 or more than a
// real-mode segment can count (word × 64 must stay 16-bit).
std::uint16_t CheckedBiosKB(const MachineDesc& machine);

}  // namespace pilk::installed
