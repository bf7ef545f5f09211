// Detection of the XMS and EMS drivers, the reservation of their free
// memory at start-up and its release at the end.
#pragma once

#include <cstdint>

void DetectMemoryManagers();
// True when "EMMXXXX0" occurs in the zero-terminated string at offset 10 of
// the segment (the string ends at offset 0xFFFF at the latest).
bool HandlerNamesEms(std::uint16_t segment);
void EmsReserveAll();
void XmsReserveLargest();
// At every end of the program, in this order: frees the XMS block that
// start-up reserved, deallocates the EMS handle it reserved, and disables
// A20 when start-up had to enable it; each only when it happened.
void ReleaseMemoryManagers();
