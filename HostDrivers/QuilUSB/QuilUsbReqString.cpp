// Copies of counted strings (a driver's registry path) with a terminator.
#include <quilusb/QuilUsbReq.h>

#include "QuilUsbReqInternal.h"

#include <nt/ex.h>

#include <cstring>

NTSTATUS QuilUsbReqCopyString(PUNICODE_STRING pDst, PCUNICODE_STRING pSrc) noexcept
{
    // The copy's maximum length (length + 2) must itself be a counted length.
    if (pSrc->Length > 0xFFFF - sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    USHORT const cbMax = static_cast<USHORT>(pSrc->Length + sizeof(WCHAR));
    auto *pwsz = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, cbMax, QUILUSBREQ_TAG_STRING));
    if (!pwsz)
        return STATUS_NO_MEMORY;
    memcpy(pwsz, pSrc->Buffer, pSrc->Length);
    memset(reinterpret_cast<uint8_t *>(pwsz) + pSrc->Length, 0, sizeof(WCHAR));
    pDst->Buffer = pwsz;
    pDst->Length = pSrc->Length;
    pDst->MaximumLength = cbMax;
    return STATUS_SUCCESS;
}

void QuilUsbReqFreeString(PUNICODE_STRING pStr) noexcept
{
    if (pStr->Buffer)
        ExFreePoolWithTag(pStr->Buffer, QUILUSBREQ_TAG_STRING);
    pStr->Buffer = nullptr;
    pStr->Length = 0;
    pStr->MaximumLength = 0;
}
