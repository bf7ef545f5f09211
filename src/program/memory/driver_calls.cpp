// Thin wrappers of the driver functions: each loads the registers its
// function takes, makes the call and hands back the registers it answers.
#include "program/memory/driver_calls.h"

#include "platform/interrupts.h"
#include "program/state/data_segment.h"

namespace {

// One XMS function through the driver's entry point.
Registers XmsCall(std::uint8_t function, std::uint16_t dx = 0) {
  Registers r;
  r.SetAH(function);
  r.DX = dx;
  XmsFarCall(XmsEntry, r);
  return r;
}

Registers EmsCall(std::uint16_t ax) {
  Registers r;
  r.AX = ax;
  return r;
}

}  // namespace

std::uint8_t XmsDriverPresent() {
  Registers r;
  r.AX = 0x4300;
  Intr(0x2F, r);
  return r.AL();
}

FarPtr XmsEntryPoint() {
  Registers r;
  r.AX = 0x4310;
  Intr(0x2F, r);
  return MakeFar(r.ES, r.BX);
}

std::uint16_t XmsLocalEnableA20() { return XmsCall(0x05).AX; }
std::uint16_t XmsLocalDisableA20() { return XmsCall(0x06).AX; }
std::uint16_t XmsQueryA20() { return XmsCall(0x07).AX; }
std::uint16_t XmsQueryFree() { return XmsCall(0x08).AX; }

std::uint16_t XmsAllocateBlock(std::uint16_t sizeKB, std::uint16_t& handle) {
  Registers r = XmsCall(0x09, sizeKB);
  handle = r.DX;
  return r.AX;
}

std::uint16_t XmsFreeBlock(std::uint16_t handle) { return XmsCall(0x0A, handle).AX; }

std::uint16_t XmsMoveBlock(FarPtr moveRecord) {
  Registers r;
  r.SetAH(0x0B);
  r.DS = moveRecord.Segment;
  r.SI = moveRecord.Offset;
  XmsFarCall(XmsEntry, r);
  return r.AX;
}

std::uint16_t XmsLockBlock(std::uint16_t handle, LinearAddress& linear) {
  Registers r = XmsCall(0x0C, handle);
  linear = (static_cast<LinearAddress>(r.DX) << 16) | r.BX;
  return r.AX;
}

std::uint16_t XmsUnlockBlock(std::uint16_t handle) { return XmsCall(0x0D, handle).AX; }

std::uint16_t XmsHandleInfo(std::uint16_t handle, std::uint16_t& sizeKB) {
  Registers r = XmsCall(0x0E, handle);
  sizeKB = r.DX;
  return r.AX;
}

std::uint16_t EmsDriverPresent() {
  Registers r;
  r.AX = 0x3567;
  Intr(0x21, r);
  return r.ES;
}

std::uint8_t EmsPageCounts(std::uint16_t& unallocated, std::uint16_t& total) {
  Registers r = EmsCall(0x4200);
  Intr(0x67, r);
  unallocated = r.BX;
  total = r.DX;
  return r.AH();
}

std::uint8_t EmsAllocatePages(std::uint16_t pages, std::uint16_t& handle) {
  Registers r = EmsCall(0x4300);
  r.BX = pages;
  Intr(0x67, r);
  handle = r.DX;
  return r.AH();
}

std::uint8_t EmsFreeHandle(std::uint16_t handle) {
  Registers r = EmsCall(0x4500);
  r.DX = handle;
  Intr(0x67, r);
  return r.AH();
}

std::uint8_t EmsGetAllHandlePages(FarPtr table, std::uint16_t& count) {
  Registers r = EmsCall(0x4D00);
  r.ES = table.Segment;
  r.DI = table.Offset;
  Intr(0x67, r);
  count = r.BX;
  return r.AH();
}

std::uint8_t EmsMoveMemoryRegion(FarPtr moveRecord) {
  Registers r = EmsCall(0x5700);
  r.DS = moveRecord.Segment;
  r.SI = moveRecord.Offset;
  Intr(0x67, r);
  return r.AH();
}
