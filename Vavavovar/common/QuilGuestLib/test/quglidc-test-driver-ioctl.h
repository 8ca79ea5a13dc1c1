// The test driver of the library's flavour for other drivers: one internal request that hands
// out the driver's own copies of the library's routines and its global record.
#pragma once

#include <qugl/QuglIdc.h>
#include <qugl/QuglReq.h>

#include <nt/io.h>

struct QuglData;

inline constexpr ULONG QUGLIDCTEST_IOCTL_GET_ROUTINES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_NEITHER,
                                                                 FILE_ANY_ACCESS);

struct QUGLIDCTESTROUTINES
{
    int (*pfnInit)();
    decltype(&QuglTerminate) pfnTerminate;
    decltype(&QuglGRAlloc) pfnGRAlloc;
    decltype(&QuglGRPerform) pfnGRPerform;
    decltype(&QuglGRFree) pfnGRFree;
    decltype(&QuglHGCMConnect) pfnHGCMConnect;
    decltype(&QuglHGCMDisconnect) pfnHGCMDisconnect;
    decltype(&QuglHGCMCall) pfnHGCMCall;
    decltype(&QuglHGCMCallTimed) pfnHGCMCallTimed;
    QuglData *pData;
};
