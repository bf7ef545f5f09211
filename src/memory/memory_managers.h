// Detection of the XMS and EMS drivers, the reservation of their free
// memory at start-up and its release at the end.
#pragma once

void DetectMemoryManagers();
void EmsReserveAll();
void XmsReserveLargest();
// The release steps of the exit procedure, in their order and under their
// conditions: free the XMS block, deallocate the EMS handle, disable A20.
void ReleaseMemoryManagers();
