// Hexadecimal formatting of addresses and numbers, the three progress
// gauges on row 12, and the view of the 160 bytes that start at a hit.
#include "program/screen/gauges.h"

#include "platform/console.h"
#include "program/memory/conventional_memory.h"
#include "program/screen/screen_primitives.h"
#include "program/state/data_segment.h"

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
constexpr std::uint64_t kGaugeSpan = 53;

HexDigits Digits(std::uint32_t value, std::uint8_t count) {
  HexDigits out{};
  out.Length = count > 8 ? 8 : count;
  for (int i = 1; i <= out.Length; ++i) {
    int shift = (out.Length - i) * 4;
    out.Digits[i - 1] = kHexDigits[(value >> shift) & 0xF];
  }
  return out;
}

// trunc(53 x fl(k / 53)) in double precision, for 0 < k < 2^38 where 53
// does not divide k: the quotient is then no binary fraction and is
// rounded, and so is the product. fl(k / 53) is m x 2^-s with m of 53 bits;
// the product 53 m (at most 59 bits) is rounded to 53 bits, then truncated.
std::uint64_t ProductOfRoundedQuotient(std::uint64_t k) {
  int s = 0;
  while ((k << s) < (kGaugeSpan << 52)) ++s;
  const std::uint64_t scaled = k << s;  // below 53 x 2^53
  std::uint64_t m = scaled / kGaugeSpan;
  if (scaled % kGaugeSpan > kGaugeSpan / 2) ++m;  // to nearest: 53 is odd, no ties
  std::uint64_t product = kGaugeSpan * m;
  int bits = 0;
  while (bits < 64 && (product >> bits) != 0) ++bits;
  if (bits > 53) {
    const std::uint64_t unit = std::uint64_t{1} << (bits - 53);
    const std::uint64_t rest = product & (unit - 1);
    product -= rest;
    if (rest > unit / 2 || (rest == unit / 2 && (product & unit) != 0)) product += unit;  // to nearest, ties to even
  }
  return product >> s;
}

// The step common to the three gauges; pos is the gauge's own position.
void GaugeStep(std::int64_t cells, std::uint8_t& pos, std::uint8_t startLimit) {
  auto t = static_cast<std::uint8_t>(cells & 0xFF);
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

// The gauges' measure, in integers (no floating point unit needed): what
// trunc(fl(fl(dividend / divisor) x 53)) gives in double precision. Where
// 53 x dividend / divisor is no whole number, each rounding errs by less
// than 2^-52 of the value, less than its distance 1 / divisor to the next
// whole number while |dividend| < 2^46: the quotient truncated. Where it is
// a whole number k, the roundings of k / 53 decide.
std::int64_t GaugeCells(std::int64_t dividend, std::uint32_t divisor) {
  if (divisor == 0) return static_cast<std::int64_t>(kGaugeSpan);  // a whole bar
  const bool negative = dividend < 0;
  const std::uint64_t scaled = kGaugeSpan * static_cast<std::uint64_t>(negative ? -dividend : dividend);
  std::uint64_t k = scaled / divisor;
  if (scaled % divisor == 0 && k % kGaugeSpan != 0) k = ProductOfRoundedQuotient(k);
  return negative ? -static_cast<std::int64_t>(k) : static_cast<std::int64_t>(k);
}

void LowGauge(FarPtr position) { GaugeStep(GaugeCells(position.Segment, LowTop.Segment), LowGaugePos, 50); }

void XmsGauge(std::uint8_t index, LinearAddress position) {
  const XmsBlockEntry& block = XmsBlockTable[index];
  auto dividend = static_cast<std::int32_t>(position - block.FirstAddress);
  std::uint32_t divisor = block.LastAddress - block.FirstAddress;
  GaugeStep(GaugeCells(dividend, divisor), XmsGaugePos, 49);
}

void EmsGauge(std::uint8_t index, std::uint16_t page) {
  GaugeStep(GaugeCells(page, EmsHandleTable[index].Pages), EmsGaugePos, 49);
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
