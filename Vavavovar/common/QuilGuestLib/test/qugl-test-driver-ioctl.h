// The guest-library test driver's one control code: an internal request (input buffer the
// record below) that hands out the driver's own copies of the library's routines, its global
// record, and the port and memory it found when the device started, so that tests call the
// library directly and whatever it allocates is the driver image's.
#pragma once

#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include <nt/io.h>

struct QuglData;

inline constexpr ULONG QUGLTEST_IOCTL_GET_ROUTINES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_NEITHER, FILE_ANY_ACCESS);

struct QUGLTESTROUTINES
{
    decltype(&QuglInit) pfnInit;
    decltype(&QuglTerminate) pfnTerminate;
    decltype(&QuglGRAlloc) pfnGRAlloc;
    decltype(&QuglGRPerform) pfnGRPerform;
    decltype(&QuglGRFree) pfnGRFree;
    decltype(&QuglGRCheck) pfnGRCheck;
    decltype(&QuglPhysHeapAlloc) pfnPhysHeapAlloc;
    decltype(&QuglPhysHeapFree) pfnPhysHeapFree;
    decltype(&QuglPhysHeapGetPhysAddr) pfnPhysHeapGetPhysAddr;
    QuglData *pData;
    /** What the integration device's start gave the driver. */
    uint16_t uPort;
    VMMDevMemory *pMemory;
};
