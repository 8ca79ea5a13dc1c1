// The guest-driver-core test image's one control code: an internal request that hands out the
// image's own copies of the core's and the library's routines, its device extension and kernel
// session, and the switch that holds its deferred routine back, so that tests call them directly.
#pragma once

#include <QuilGuest/QuilGuestDevExt.h>

#include <qugl/QuglHGCM.h>

#include <nt/io.h>

struct QuglData;

inline constexpr ULONG QUILGUESTTEST_IOCTL_GET_ROUTINES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_NEITHER,
                                                                   FILE_ANY_ACCESS);

struct QUILGUESTTESTROUTINES
{
    decltype(&QuilGuestCommonIOCtl) pfnIOCtl;
    decltype(&QuilGuestCreateUserSession) pfnCreateUserSession;
    decltype(&QuilGuestCreateKernelSession) pfnCreateKernelSession;
    decltype(&QuilGuestCloseSession) pfnCloseSession;
    decltype(&QuilGuestMouseNotifySet) pfnMouseNotifySet;
    decltype(&QuilGuestDeferredRoutine) pfnDeferredRoutine;
    decltype(&QuglR0HGCMInternalCall) pfnHGCMCall;
    decltype(&QuglR0HGCMInternalCall32) pfnHGCMCall32;
    decltype(&QuilGuestHGCMAsyncWaitCallback) pfnWait;
    QUILGUESTDEVEXT *pDevExt;
    QUILGUESTSESSION *pKernelSession;
    QuglData *pQuglData;
    /** While set, the interrupt's deferred routine does nothing and only counts itself. */
    bool *pfDeferredHeld;
    unsigned *pcDeferredSkipped;
};
