// The fixed score of every byte value and its sums over windows, which tell
// text from code and data.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

inline constexpr std::uint16_t TextWindowLimit = 448;
inline constexpr std::uint16_t PlausibleLimit = 2245;
inline constexpr std::uint8_t PlausibleWindow = 50;  // the bytes before a hit, or after its phrase

std::uint16_t ByteScore(std::uint8_t b);
// Window over conventional memory: bytes of p's segment at offset +/- i,
// modulo 0x10000, read with ReadRealByte.
std::uint16_t WindowScore(FarPtr p, std::uint8_t count, bool backward);
// Window over the scan buffer: p is a position in ScanBuffer; positions
// outside the buffer and its terminating byte count as zero bytes.
std::uint16_t BufferWindowScore(FarPtr p, std::uint8_t count, bool backward);
// The forward ten-byte window of a seek-top walk at buffer index i: the
// bytes ScanBuffer holds for the block or handle up to index valid, then
// the block's or handle's own following bytes, read into SeekTail; past
// those, zero bytes.
std::uint16_t SeekWindowScore(int i, int valid);
// p: the hit's first byte in ScanBuffer.
bool HitIsPlausible(FarPtr p);
std::uint16_t RunToMarker(FarPtr p);
