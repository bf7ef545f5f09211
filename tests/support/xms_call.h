// A call of the installed XMS driver's entry point, as the program makes it.
#pragma once

#include <cstdint>

#include "platform/interrupts.h"
#include "platform/registers.h"
#include "platform/xms_driver.h"

namespace testing_machine {

// Function AH with DX; the registers the driver answers with.
inline Registers XmsCall(std::uint8_t function, std::uint16_t dx = 0) {
  Registers r;
  r.SetAH(function);
  r.DX = dx;
  XmsFarCall(pilk::XmsDriverEntryPoint, r);
  return r;
}

}  // namespace testing_machine
