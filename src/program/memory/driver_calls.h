// Thin wrappers of the XMS, EMS and DOS functions the system uses, one per
// driver function, named after it. XMS calls go to XmsEntry.
#pragma once

#include <cstdint>

#include "platform/real_mode.h"

// INT 0x2F AX=0x4300: AL (0x80 means installed).
std::uint8_t XmsDriverPresent();
// INT 0x2F AX=0x4310: ES:BX.
FarPtr XmsEntryPoint();
// XMS functions: each returns AX (1 success, 0 failure); error code in bl.
std::uint16_t XmsLocalEnableA20();
std::uint16_t XmsLocalDisableA20();
std::uint16_t XmsQueryA20();
// AX = largest free block in KB.
std::uint16_t XmsQueryFree();
std::uint16_t XmsAllocateBlock(std::uint16_t sizeKB, std::uint16_t& handle);
std::uint16_t XmsFreeBlock(std::uint16_t handle);
std::uint16_t XmsMoveBlock(FarPtr moveRecord);
std::uint16_t XmsLockBlock(std::uint16_t handle, LinearAddress& linear);
std::uint16_t XmsUnlockBlock(std::uint16_t handle);
std::uint16_t XmsHandleInfo(std::uint16_t handle, std::uint16_t& sizeKB);

// INT 0x21 AH=0x35 AL=0x67: ES, the segment of the INT 0x67 handler.
std::uint16_t EmsDriverPresent();
// EMS functions: each returns the status in AH (0 success).
std::uint8_t EmsPageCounts(std::uint16_t& unallocated, std::uint16_t& total);
std::uint8_t EmsAllocatePages(std::uint16_t pages, std::uint16_t& handle);
std::uint8_t EmsFreeHandle(std::uint16_t handle);
// Get All Handle Pages into the table at ES:DI; BX = number of handles.
std::uint8_t EmsGetAllHandlePages(FarPtr table, std::uint16_t& count);
std::uint8_t EmsMoveMemoryRegion(FarPtr moveRecord);
