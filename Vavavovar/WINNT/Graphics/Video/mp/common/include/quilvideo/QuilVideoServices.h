// What the video code needs of the driver model it runs under: mapping and unmapping video
// memory, running a routine synchronised with the interrupt handler, and port access. Each
// miniport fills one table at start (the display-driver-model miniport with its port's
// callbacks and direct port instructions, the older-model miniport with the video port's
// routines); the channel, display-command and ring code reaches the device only through it.
#pragma once

#include <cstdint>

struct QuilVideoServices
{
    /** Passed back to every routine. */
    void *pvUser;
    /** Maps cb bytes of physical memory, uncached, in kernel space; false on failure. */
    bool (*pfnMapMemory)(void *pvUser, uint64_t uPhys, uint32_t cb, void **ppv);
    /** Unmaps what pfnMapMemory mapped at pv. */
    void (*pfnUnmapMemory)(void *pvUser, void *pv);
    /** Runs pfn(pvContext) with the interrupt handler held off; its result. */
    bool (*pfnSynchronizeExecution)(void *pvUser, bool (*pfn)(void *pvContext), void *pvContext);
    uint16_t (*pfnReadPortU16)(void *pvUser, uint16_t uPort);
    void (*pfnWritePortU16)(void *pvUser, uint16_t uPort, uint16_t u16);
    uint32_t (*pfnReadPortU32)(void *pvUser, uint16_t uPort);
    void (*pfnWritePortU32)(void *pvUser, uint16_t uPort, uint32_t u32);
};

/** Installs the driver's table (it must outlive every call); null removes it. */
void QuilVideoSetServices(const QuilVideoServices *pServices) noexcept;
const QuilVideoServices *QuilVideoGetServices() noexcept;
