// What the request routines share: their pool tags (blocks and temporary buffers, string
// copies) and the preparation of an internal device-control request.
#pragma once

#include <nt/io.h>

constexpr ULONG QuilUsbReqTag(const char (&sz)[5]) noexcept
{
    return ULONG(uint8_t(sz[0])) | ULONG(uint8_t(sz[1])) << 8 | ULONG(uint8_t(sz[2])) << 16
         | ULONG(uint8_t(sz[3])) << 24;
}

inline constexpr ULONG QUILUSBREQ_TAG_URB = QuilUsbReqTag("QLUT");
inline constexpr ULONG QUILUSBREQ_TAG_STRING = QuilUsbReqTag("QLDT");

/** Makes the request's next location an internal device-control request with two arguments. */
inline void QuilUsbReqPrepareInternal(PIRP pIrp, ULONG uCtl, PVOID pvArg1, PVOID pvArg2) noexcept
{
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = uCtl;
    s->Parameters.Others.Argument1 = pvArg1;
    s->Parameters.Others.Argument2 = pvArg2;
}
