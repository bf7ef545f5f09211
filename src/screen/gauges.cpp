// Hexadecimal formatting of addresses and numbers, the three progress
// gauges on row 12, and the view of the 160 bytes that start at a hit.
#include "screen/gauges.h"

#include "memory/conventional_memory.h"
#include "platform/console.h"
#include "program/data_segment.h"
#include "screen/screen_primitives.h"

const std::string_view GaugeBackground =
    "    "
    "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
    "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
    "  ";

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint8_t kGaugeRow = 12;
constexpr std::uint8_t kGaugeAttr = 0x02;
constexpr std::uint8_t kGaugeCell = 0x10;  // a right-pointing triangle
constexpr double kGaugeSpan = 53.0;

HexDigits Digits(std::uint32_t value, std::uint8_t count) {
  HexDigits out{};
  out.Length = count > 8 ? 8 : count;
  for (int i = 1; i <= out.Length; ++i) {
    int shift = (out.Length - i) * 4;
    out.Digits[i - 1] = kHexDigits[(value >> shift) & 0xF];
  }
  return out;
}

// The step common to the three gauges; pos is the gauge's own position.
void GaugeStep(double q, std::uint8_t& pos, std::uint8_t startLimit) {
  auto t = static_cast<std::uint8_t>(static_cast<std::int64_t>(q * kGaugeSpan) & 0xFF);
  // A column beyond the screen leaves the cursor where it was.
  if (pos + 15 <= 80) ConsoleGotoXY(static_cast<std::uint8_t>(pos + 15), kGaugeRow);
  if (t > pos && pos <= startLimit) {
    for (int n = t - pos + 1; n > 0; --n) PutCharAttr(kGaugeAttr, kGaugeCell);
  }
  pos = t;
}

}  // namespace

// --- Formatting ------------------------------------------------------------

HexDigits HexAddress(FarPtr p) { return Digits(LinearOf(p), p.Segment == 0 ? 4 : 5); }

HexDigits HexFixed(std::uint32_t value, std::uint8_t count) { return Digits(value, count); }

// --- Gauges ------------------------------------------------------------------

void LowGauge(FarPtr position) {
  double q = static_cast<double>(position.Segment) / static_cast<double>(LowTop.Segment);
  GaugeStep(q, LowGaugePos, 50);
}

void XmsGauge(std::uint8_t index, LinearAddress position) {
  const XmsBlockEntry& block = XmsBlockTable[index];
  auto dividend = static_cast<std::int32_t>(position - block.FirstAddress);
  std::uint32_t divisor = block.LastAddress - block.FirstAddress;
  double q = divisor == 0 ? 1.0 : static_cast<double>(dividend) / static_cast<double>(divisor);
  GaugeStep(q, XmsGaugePos, 49);
}

void EmsGauge(std::uint8_t index, std::uint16_t page) {
  std::uint16_t pages = EmsHandleTable[index].Pages;
  double q = pages == 0 ? 1.0 : static_cast<double>(page) / static_cast<double>(pages);
  GaugeStep(q, EmsGaugePos, 49);
}

// --- Phrase in context -----------------------------------------------------------

void ShowPhraseInContext(FarPtr position) {
  ConsoleGotoXY(1, 19);
  ConsoleClearEol();
  ConsoleGotoXY(1, 20);
  PutCharRepeat(kGaugeAttr, 0xCD, 80);
  WriteAt(32, 20, kGaugeAttr, " Phrase in context: ");
  ConsoleWriteLine();
  FarPtr p = position;
  for (int i = 0; i < ContextViewBytes; ++i) {
    std::uint8_t b = BufferByte(p);
    ConsoleWriteChar(b >= 0x20 && b <= 0x7F ? b : 0xF9);
    StepForward(p);
  }
  ConsoleGotoXY(1, 23);
  PutCharRepeat(kGaugeAttr, 0xCD, 80);
  ConsoleGotoXY(1, 24);
  ConsoleClearEol();
}
