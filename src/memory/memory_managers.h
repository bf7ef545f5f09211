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
// The release steps of the exit procedure, in their order and under their
// conditions: free the XMS block, deallocate the EMS handle, disable A20.
void ReleaseMemoryManagers();
