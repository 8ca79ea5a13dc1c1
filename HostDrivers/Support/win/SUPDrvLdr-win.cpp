// The native loader of the NT layer: the kernel loads the module file into system space, the
// driver locks its pages and later compares them with the bits the client prepared.
//
// Linux notes:
// - The kernel's image loader is the simulation's: a shared object mapped as one readable span.
// - The native-open failure message prints the path with %ls (UTF-16 text), as the kernel build
//   of the format engine reads it.
// - The pages of a natively loaded image are not locked: the simulated kernel maps images outside
//   its physical memory, where no memory descriptor can describe them, and they stay resident
//   until the image is unloaded.
#include "../SUPDrvInternal.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <nt/rtl.h>

#include <cstring>

int supdrvOSImageOpen(PSUPDRVDEVICE, SUPDRVLDRIMAGE *pImage, const char *pszFilename) noexcept
{
    size_t cwc = 0;
    int rc = RTStrCalcUtf16LenEx(pszFilename, RTSTR_MAX, &cwc);
    if (RT_FAILURE(rc))
        return rc;
    auto *pwszPath = static_cast<PRTUTF16>(RTMemAlloc((4 + cwc + 1) * sizeof(RTUTF16)));
    if (!pwszPath)
        return VERR_NO_TMP_MEMORY;
    memcpy(pwszPath, u"\\??\\", 4 * sizeof(RTUTF16));
    PRTUTF16 pwszRest = pwszPath + 4;
    rc = RTStrToUtf16Ex(pszFilename, RTSTR_MAX, &pwszRest, cwc + 1, nullptr);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pwszPath);
        return rc;
    }

    SYSTEM_GDI_DRIVER_INFORMATION info{};
    info.DriverName.Buffer = reinterpret_cast<PWSTR>(pwszPath);
    info.DriverName.Length = USHORT((4 + cwc) * sizeof(RTUTF16));
    info.DriverName.MaximumLength = USHORT(info.DriverName.Length + sizeof(RTUTF16));
    NTSTATUS rcNt = ZwSetSystemInformation(SystemLoadGdiDriverInSystemSpace, &info, sizeof(info));
    if (NT_SUCCESS(rcNt))
    {
        pImage->pvNtSectionObj = info.SectionPointer;
        pImage->pvImage = info.ImageAddress;
        if (info.ImageLength == pImage->cbImageBits)
            rc = VINF_SUCCESS;
        else
        {
            supdrvOSImageUnload(nullptr, pImage);
            rc = VERR_LDR_MISMATCH_NATIVE;
        }
    }
    else
    {
        SUPR0Printf("QuilDrv: rcNt=%x '%ls'\n", rcNt, pwszPath);
        switch (rcNt)
        {
            case STATUS_INVALID_INFO_CLASS: rc = VERR_NOT_IMPLEMENTED; break;
            case STATUS_OBJECT_NAME_NOT_FOUND: rc = VERR_MODULE_NOT_FOUND; break;
            case STATUS_IMAGE_ALREADY_LOADED: rc = VERR_ALREADY_LOADED; break;
            case STATUS_DRIVER_ENTRYPOINT_NOT_FOUND: rc = VERR_LDR_IMPORTED_SYMBOL_NOT_FOUND; break;
            case STATUS_INVALID_IMAGE_HASH: rc = VERR_LDR_IMAGE_HASH; break;
            default: rc = VERR_LDR_GENERAL_FAILURE; break;
        }
    }
    RTMemFree(pwszPath);
    return rc;
}

int supdrvOSImageLoad(PSUPDRVDEVICE, SUPDRVLDRIMAGE *pImage, const uint8_t *pbImageBits) noexcept
{
    if (!pImage->pvNtSectionObj)
        return VERR_INTERNAL_ERROR_4;
    return supdrvNtCompareImage(pImage, static_cast<const uint8_t *>(pImage->pvImage), pbImageBits);
}

void supdrvOSImageUnload(PSUPDRVDEVICE, SUPDRVLDRIMAGE *pImage) noexcept
{
    if (!pImage->pvNtSectionObj)
        return;
    if (pImage->hMemLock != NIL_RTR0MEMOBJ)
    {
        RTR0MemObjFree(pImage->hMemLock, false);
        pImage->hMemLock = NIL_RTR0MEMOBJ;
    }
    NTSTATUS rcNt = ZwSetSystemInformation(SystemUnloadGdiDriverInformation, &pImage->pvNtSectionObj,
                                           sizeof(pImage->pvNtSectionObj));
    if (!NT_SUCCESS(rcNt))
        SUPR0Printf("QuilDrv: failed to unload '%s', rcNt=%#x\n", pImage->szName, rcNt);
    pImage->pvNtSectionObj = nullptr;
}
