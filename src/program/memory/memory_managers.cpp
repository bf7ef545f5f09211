// Which memory managers the machine has, the reservation of the memory they
// still hold free, and its release at the end of the program.
#include "program/memory/memory_managers.h"

#include <cstdint>

#include "program/memory/driver_calls.h"
#include "program/state/data_segment.h"

namespace {

constexpr std::uint8_t kEmsName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

}  // namespace

// The string also ends at offset 0xFFFF: a segment without a zero byte
// (memory past an image's end reads as 0xFF) is never scanned past its end,
// and the scan never wraps to offset 0.
bool HandlerNamesEms(std::uint16_t segment) {
  std::uint8_t window[8] = {};
  unsigned held = 0;
  for (std::uint32_t offset = 0x000A; offset <= 0xFFFF; ++offset) {
    std::uint8_t b = ReadRealByte(MakeFar(segment, static_cast<std::uint16_t>(offset)));
    if (b == 0) return false;
    // The last eight bytes of the string, oldest first.
    for (unsigned i = 0; i + 1 < 8; ++i) window[i] = window[i + 1];
    window[7] = b;
    if (held < 8) ++held;
    if (held == 8) {
      bool same = true;
      for (unsigned i = 0; i < 8 && same; ++i) same = window[i] == kEmsName[i];
      if (same) return true;
    }
  }
  return false;
}

void DetectMemoryManagers() {
  EmsPresent = HandlerNamesEms(EmsDriverPresent());

  XmsPresent = XmsDriverPresent() == 0x80;
  XmsEntry = XmsPresent ? XmsEntryPoint() : NullPtr;

  A20WasEnabled = false;
  if (XmsPresent) {
    if (XmsQueryA20() == 1) {
      A20WasEnabled = true;
    } else {
      XmsLocalEnableA20();
    }
  }
}

void EmsReserveAll() {
  std::uint16_t unallocated = 0;
  std::uint16_t total = 0;
  EmsPageCounts(unallocated, total);
  std::uint16_t handle = 0;
  std::uint8_t status = EmsAllocatePages(unallocated, handle);
  EmsReservedHandle = handle;
  EmsReserved = status == 0;
}

void XmsReserveLargest() {
  std::uint16_t largest = XmsQueryFree();
  std::uint16_t handle = 0;
  std::uint16_t result = XmsAllocateBlock(largest, handle);
  XmsReservedHandle = handle;
  XmsReserved = result == 1;
}

void ReleaseMemoryManagers() {
  if (XmsPresent && XmsReserved) XmsFreeBlock(XmsReservedHandle);
  if (EmsPresent && EmsReserved) EmsFreeHandle(EmsReservedHandle);
  if (XmsPresent && !A20WasEnabled) XmsLocalDisableA20();
}
