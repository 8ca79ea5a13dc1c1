// The request-routine test driver's one control code: an internal request (input buffer the
// table below) that hands out the driver's own copies of the routines, so that tests call
// them directly and whatever they allocate is the driver image's.
#pragma once

#include <quilusb/QuilUsbReq.h>

inline constexpr ULONG USBREQTEST_IOCTL_GET_ROUTINES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_NEITHER, FILE_ANY_ACCESS);

struct USBREQTESTROUTINES
{
    decltype(&QuilUsbReqAllocUrbZ) pfnAllocUrbZ;
    decltype(&QuilUsbReqFreeUrb) pfnFreeUrb;
    decltype(&QuilUsbReqSubmitUrb) pfnSubmitUrb;
    decltype(&QuilUsbReqGetDescriptor) pfnGetDescriptor;
    decltype(&QuilUsbReqGetLangId) pfnGetLangId;
    decltype(&QuilUsbReqGetString) pfnGetString;
    decltype(&QuilUsbReqPipeClear) pfnPipeClear;
    decltype(&QuilUsbReqGetFrameNumber) pfnGetFrameNumber;
    decltype(&QuilUsbReqUnconfigure) pfnUnconfigure;
    decltype(&QuilUsbReqIsHighSpeed) pfnIsHighSpeed;
    decltype(&QuilUsbReqCopyString) pfnCopyString;
    decltype(&QuilUsbReqFreeString) pfnFreeString;
};
