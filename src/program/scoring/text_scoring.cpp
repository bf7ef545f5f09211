// Byte scores and window sums: text bytes weigh 100, rare signs 25, most
// control codes and accented letters 5, a few block and currency signs 1.
#include "program/scoring/text_scoring.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "program/state/data_segment.h"

namespace {

constexpr std::array<std::uint16_t, 256> MakeScoreTable() {
  std::array<std::uint16_t, 256> t{};
  for (auto& s : t) s = 5;
  auto set = [&t](int from, int to, std::uint16_t score) {
    for (int b = from; b <= to; ++b) t[static_cast<std::size_t>(b)] = score;
  };
  // Score 100: text.
  set(0x00, 0x03, 100);
  set(0x0A, 0x0A, 100);
  set(0x0D, 0x0D, 100);
  set(0x16, 0x16, 100);
  set(0x19, 0x1D, 100);
  set(0x20, 0x7F, 100);
  set(0x84, 0x84, 100);
  set(0xB0, 0xDA, 100);
  // Score 25.
  set(0xE0, 0xEE, 25);
  set(0xFE, 0xFF, 25);
  // Score 1.
  for (int b : {0x88, 0x9B, 0x9E, 0xA6, 0xA7, 0xAE, 0xAF, 0xDB, 0xDD, 0xDE}) t[static_cast<std::size_t>(b)] = 1;
  return t;
}

constexpr std::array<std::uint16_t, 256> kScore = MakeScoreTable();

}  // namespace

std::uint16_t ByteScore(std::uint8_t b) { return kScore[b]; }

std::uint16_t WindowScore(FarPtr p, std::uint8_t count, bool backward) {
  std::uint16_t sum = 0;
  for (int i = 0; i < count; ++i) {
    auto offset = static_cast<std::uint16_t>(backward ? p.Offset - i : p.Offset + i);
    sum = static_cast<std::uint16_t>(sum + ByteScore(ReadRealByte(MakeFar(p.Segment, offset))));
  }
  return sum;
}

std::uint16_t BufferWindowScore(FarPtr p, std::uint8_t count, bool backward) {
  std::uint16_t sum = 0;
  int start = BufferIndex(p);
  // A window inside the buffer, as nearly every one is: no bounds to check.
  const int first = backward ? start - (count - 1) : start;
  if (count > 0 && first >= 0 && first + count <= ScanChunkSize) {
    const std::uint8_t* bytes = ScanBuffer + first;
    if (count == 10) {
      // The ten-byte window a save tests after every byte, written out.
      return static_cast<std::uint16_t>(kScore[bytes[0]] + kScore[bytes[1]] + kScore[bytes[2]] + kScore[bytes[3]] +
                                        kScore[bytes[4]] + kScore[bytes[5]] + kScore[bytes[6]] + kScore[bytes[7]] +
                                        kScore[bytes[8]] + kScore[bytes[9]]);
    }
    // Two sums side by side: a short loop the compiler keeps scalar.
    unsigned even = 0, odd = 0;
    int i = 0;
    for (; i + 2 <= count; i += 2) {
      even += kScore[bytes[i]];
      odd += kScore[bytes[i + 1]];
    }
    if (i < count) even += kScore[bytes[i]];
    return static_cast<std::uint16_t>(even + odd);
  }
  for (int i = 0; i < count; ++i) {
    int index = backward ? start - i : start + i;
    std::uint8_t b = (index >= 0 && index < ScanChunkSize) ? ScanBuffer[index] : 0;
    sum = static_cast<std::uint16_t>(sum + ByteScore(b));
  }
  return sum;
}

std::uint16_t SeekWindowScore(int i, int valid) {
  std::uint16_t sum = 0;
  for (int k = i; k < i + 10; ++k) {
    std::uint8_t b = 0;
    if (k >= 0 && k < valid) {
      b = ScanBuffer[k];
    } else if (k >= valid && k - valid < static_cast<int>(sizeof SeekTail)) {
      b = SeekTail[k - valid];
    }
    sum = static_cast<std::uint16_t>(sum + ByteScore(b));
  }
  return sum;
}

bool HitIsPlausible(FarPtr p) {
  FarPtr after = BufferPosition(BufferIndex(p) + PhraseLength());
  if (BufferWindowScore(after, PlausibleWindow, false) > PlausibleLimit) return true;
  return BufferWindowScore(p, PlausibleWindow, true) > PlausibleLimit;
}

std::uint16_t RunToMarker(FarPtr p) {
  std::uint16_t count = 0;
  for (int i = BufferIndex(p); i >= 0; ++i) {
    if (i < ScanChunkSize && ScanBuffer[i] == 0x01) break;
    ++count;
    if (i >= ScanChunkSize) break;  // the terminating byte ends the count
  }
  return count;
}
