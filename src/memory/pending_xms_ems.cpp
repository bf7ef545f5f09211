// Placeholders until detection, the XMS and EMS regions and their passes land.
#include "driver/ems_pass.h"
#include "driver/xms_pass.h"
#include "memory/driver_calls.h"
#include "memory/ems_handles.h"
#include "memory/memory_managers.h"
#include "memory/xms_blocks.h"

void DetectMemoryManagers() {}
void EmsReserveAll() {}
void XmsReserveLargest() {}
void ReleaseMemoryManagers() {}
void XmsCensus() {}
void XmsReadChunk(std::uint32_t, std::uint8_t, LinearAddress, FarPtr) {}
std::uint16_t XmsChunkLength(LinearAddress, std::uint8_t) { return 0; }
void ReplaceNulBytes(FarPtr) {}
void XmsSeekTop(FarPtr&) {}
void EmsHandlePages() {}
void EmsReadChunk(std::uint32_t, std::int16_t, std::uint16_t, std::uint16_t, FarPtr) {}
void EmsChunkLength(std::int16_t, std::uint16_t&, std::uint16_t, std::uint16_t) {}
void EmsAdvance(std::uint16_t, std::uint16_t&, std::uint16_t&) {}
void EmsStepBack(std::uint16_t&, std::uint16_t&, std::uint16_t&) {}
void EmsSeekTop(FarPtr&) {}
void ScanXmsBlocks() {}
void ScanEmsHandles() {}
