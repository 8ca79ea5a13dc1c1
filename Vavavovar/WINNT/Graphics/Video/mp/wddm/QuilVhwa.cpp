// Host video acceleration commands: HGSMI buffers on channel 2, info 9, which the host may
// complete after the port write; references counted atomically so that whichever of submitter
// and completion finishes last frees the buffer. The host queries, each source's capability
// record, and host surfaces.
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmIrq.h>

#include <QuilDev/QLVA.h>

#include <cstring>

namespace {

constexpr uint32_t kFourCCX8R8G8B8 = 22;
constexpr uint32_t kCapsRequired = (1u << 11) | (1u << 14);
constexpr uint32_t kCapsFourCC = 1u << 13;
constexpr uint32_t kCapsColorKey = 1u << 22;
constexpr uint32_t kSurfCapsRequired = (1u << 4) | (1u << 7) | (1u << 28);

bool completeAtSubmission(const QuilVhwaCommand *pCmd)
{
    uint32_t const f = __atomic_load_n(&pCmd->Flags, __ATOMIC_ACQUIRE);
    return !(f & QUILVHWACMD_FLAG_HG_ASYNCH)
        || ((f & QUILVHWACMD_FLAG_GH_ASYNCH_NOCOMPLETION) && (f & QUILVHWACMD_FLAG_HG_ASYNCH_RETURNED));
}

/** The port write; true when the host completed the command during it. */
bool vhwaSubmit(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd)
{
    HGSMIOFFSET const off = HGSMIOffsetOfBuffer(quilWddmCtlHeap(pDevExt), pCmd);
    if (off == HGSMIOFFSET_VOID)
    {
        pCmd->rc = VERR_INVALID_PARAMETER;
        return true;
    }
    quilWddmOutU32(pDevExt->HGSMI.guestCtx.port, off);
    return completeAtSubmission(pCmd);
}

void vhwaSignalEvent(QuilMpDevExt *, QuilVhwaCommand *, void *pvContext)
{
    KeSetEvent(static_cast<PKEVENT>(pvContext), 0, FALSE);
}

void vhwaReleaseRoutine(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd, void *)
{
    quilVhwaCommandRelease(pDevExt, pCmd);
}

/** A command with no body answer: create, sync, release; the host's negative result or success. */
int vhwaSimpleSync(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t enmCmd, const char *pszFunction)
{
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iDisplay, enmCmd, 0);
    if (!pCmd)
    {
        quilWddmLog(pszFunction, "quilVhwaCommandCreate failed");
        return -1;
    }
    NTSTATUS rcWait = quilVhwaCommandSubmitSync(pDevExt, pCmd);
    int rc = rcWait != STATUS_SUCCESS ? VERR_INTERRUPTED : pCmd->rc < 0 ? pCmd->rc : VINF_SUCCESS;
    quilVhwaCommandRelease(pDevExt, pCmd);
    return rc;
}

/** Pixel format of a platform format code; false when the code is unknown. */
bool vhwaPixelFormat(uint32_t uFormat, QuilVhwaSurfaceDesc *pDesc)
{
    switch (uFormat)
    {
        case 20:
            pDesc->bitCount = 24;
            break;
        case 21:
        case 22:
            pDesc->bitCount = 32;
            break;
        case 23:
            pDesc->pfFlags = QUILVHWA_PF_RGB;
            pDesc->bitCount = 16;
            pDesc->redMask = 0xF800;
            pDesc->greenMask = 0x7E0;
            pDesc->blueMask = 0x1F;
            return true;
        default:
            if ((uFormat & 0xFF) && (uFormat & 0xFF00) && (uFormat & 0xFF0000) && (uFormat & 0xFF000000))
            {
                pDesc->pfFlags = QUILVHWA_PF_FOURCC;
                pDesc->fourCC = uFormat;
                return true;
            }
            return false;
    }
    pDesc->pfFlags = QUILVHWA_PF_RGB;
    pDesc->redMask = 0xFF0000;
    pDesc->greenMask = 0xFF00;
    pDesc->blueMask = 0xFF;
    return true;
}

/** The host's answer without a given pitch: size, pitch and depth from it. */
void vhwaApplyAnswer(QuilWddmAllocation *pAlloc, const QuilVhwaSurfaceDesc *pDesc)
{
    pAlloc->SurfDesc.cbSize = pDesc->sizeX * pDesc->sizeY;
    pAlloc->SurfDesc.pitch = pDesc->pitch;
    if (pAlloc->SurfDesc.width)
        pAlloc->SurfDesc.bpp = pDesc->pitch * 8 / pAlloc->SurfDesc.width;
}

} // namespace

QuilVhwaCommand *quilVhwaCommandCreate(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t enmCmd, uint32_t cbBody) noexcept
{
    // Collect completions the host posted meanwhile.
    quilWddmSynchronized([pDevExt] {
        DxgkDdiInterruptRoutine(pDevExt, 0);
        return true;
    });
    QuilVhwaCommand *pCmd = nullptr;
    if (cbBody <= UINT32_MAX - sizeof(QuilVhwaCommand) - 1)
    {
        QuilWddmSpinLockGuard guard(&pDevExt->CtlHeapLock);
        pCmd = static_cast<QuilVhwaCommand *>(HGSMIHeapAlloc(quilWddmCtlHeap(pDevExt), cbBody + uint32_t(sizeof(QuilVhwaCommand)),
                                                             HGSMI_CHANNEL_QLVA, QLVA_CMD_VHWA));
    }
    if (!pCmd)
    {
        quilWddmLog(__func__, "QuilHGSMIBufferAlloc failed");
        return nullptr;
    }
    memset(pCmd, 0, sizeof(*pCmd) + (cbBody ? 1 : 0));
    pCmd->enmCmd = enmCmd;
    pCmd->rc = -1;
    pCmd->iDisplay = iDisplay;
    pCmd->cRefs = 1;
    return pCmd;
}

void quilVhwaCommandRetain(QuilMpDevExt *, QuilVhwaCommand *pCmd) noexcept
{
    __atomic_add_fetch(&pCmd->cRefs, 1, __ATOMIC_ACQ_REL);
}

void quilVhwaCommandRelease(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept
{
    if (__atomic_sub_fetch(&pCmd->cRefs, 1, __ATOMIC_ACQ_REL))
        return;
    QuilWddmSpinLockGuard guard(&pDevExt->CtlHeapLock);
    HGSMIHeapFree(quilWddmCtlHeap(pDevExt), pCmd);
}

NTSTATUS quilVhwaCommandSubmitSync(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept
{
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    pCmd->Flags |= QUILVHWACMD_FLAG_GH_ASYNCH_EVENT;
    pCmd->u64Completion = uint64_t(uintptr_t(&vhwaSignalEvent));
    pCmd->u64CompletionContext = uint64_t(uintptr_t(&Event));
    if (vhwaSubmit(pDevExt, pCmd))
        return STATUS_SUCCESS;   // done during the write: nobody will signal
    return KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, nullptr);
}

void quilVhwaCommandSubmitAsync(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd, PFNQUILVHWACMDCOMPLETION pfnComplete,
                                void *pvContext) noexcept
{
    pCmd->u64Completion = uint64_t(uintptr_t(pfnComplete));
    pCmd->u64CompletionContext = uint64_t(uintptr_t(pvContext));
    quilVhwaCommandRetain(pDevExt, pCmd);
    if (vhwaSubmit(pDevExt, pCmd) && pfnComplete)
        pfnComplete(pDevExt, pCmd, pvContext);
    quilVhwaCommandRelease(pDevExt, pCmd);
}

void quilVhwaCommandSubmitAsyncNoWait(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept
{
    pCmd->Flags |= QUILVHWACMD_FLAG_GH_ASYNCH_NOCOMPLETION;
    pCmd->u64Completion = uint64_t(uintptr_t(&vhwaReleaseRoutine));
    pCmd->u64CompletionContext = 0;
    quilVhwaCommandRetain(pDevExt, pCmd);
    if (vhwaSubmit(pDevExt, pCmd))
        quilVhwaCommandRelease(pDevExt, pCmd);   // the host's part is done
    quilVhwaCommandRelease(pDevExt, pCmd);
}

void quilVhwaCompleteList(QuilMpDevExt *pDevExt, QuilWddmLinkList *pList) noexcept
{
    uint64_t *pLink = pList->pFirstLink;
    quilWddmLinkListInit(pList);
    while (pLink)
    {
        auto *pCmd = reinterpret_cast<QuilVhwaCommand *>(reinterpret_cast<uint8_t *>(pLink)
                                                         - offsetof(QuilVhwaCommand, u64CompletionLink));
        uint64_t *pNext = reinterpret_cast<uint64_t *>(uintptr_t(*pLink));   // before the routine frees it
        if (auto pfn = reinterpret_cast<PFNQUILVHWACMDCOMPLETION>(uintptr_t(pCmd->u64Completion)))
            pfn(pDevExt, pCmd, reinterpret_cast<void *>(uintptr_t(pCmd->u64CompletionContext)));
        pLink = pNext;
    }
}

QuilVhwaQueryInfo1 *quilVhwaQueryHostInfo1(QuilMpDevExt *pDevExt, uint32_t iDisplay) noexcept
{
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iDisplay, QUIL_VHWA_QUERY_INFO1, sizeof(QuilVhwaQueryInfo1));
    if (!pCmd)
    {
        quilWddmLog(__func__, "quilVhwaCommandCreate failed");
        return nullptr;
    }
    auto *pInfo = static_cast<QuilVhwaQueryInfo1 *>(quilVhwaCommandBody(pCmd));
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->u.in.u32GuestVersionBld = 6;
    if (quilVhwaCommandSubmitSync(pDevExt, pCmd) == STATUS_SUCCESS && pCmd->rc >= 0)
        return pInfo;
    quilVhwaCommandRelease(pDevExt, pCmd);
    return nullptr;
}

QuilVhwaQueryInfo2 *quilVhwaQueryHostInfo2(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t numFourCC) noexcept
{
    if (numFourCC > (UINT32_MAX - 4) / 4)
        return nullptr;
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iDisplay, QUIL_VHWA_QUERY_INFO2, 4 + 4 * numFourCC);
    if (!pCmd)
    {
        quilWddmLog(__func__, "quilVhwaCommandCreate failed");
        return nullptr;
    }
    auto *pInfo = static_cast<QuilVhwaQueryInfo2 *>(quilVhwaCommandBody(pCmd));
    memset(pInfo, 0, 4 + 4 * size_t(numFourCC));
    pInfo->numFourCC = numFourCC;
    if (quilVhwaCommandSubmitSync(pDevExt, pCmd) == STATUS_SUCCESS && pCmd->rc >= 0 && pInfo->numFourCC == numFourCC)
        return pInfo;
    quilVhwaCommandRelease(pDevExt, pCmd);
    return nullptr;
}

int quilVhwaEnable(QuilMpDevExt *pDevExt, uint32_t iDisplay) noexcept
{
    return vhwaSimpleSync(pDevExt, iDisplay, QUIL_VHWA_ENABLE, __func__);
}

int quilVhwaDisable(QuilMpDevExt *pDevExt, uint32_t iDisplay) noexcept
{
    return vhwaSimpleSync(pDevExt, iDisplay, QUIL_VHWA_DISABLE, __func__);
}

void quilVhwaInitSources(QuilMpDevExt *pDevExt) noexcept
{
    for (uint32_t i = 0; i < pDevExt->cSources && i < QUIL_VIDEO_MAX_SOURCES; i++)
    {
        QuilWddmSource &src = pDevExt->aSources[i];
        memset(&src.Vhwa, 0, sizeof(src.Vhwa));
        InitializeListHead(&src.OverlayList);
        src.cOverlays = 0;

        QuilVhwaQueryInfo1 *pInfo1 = quilVhwaQueryHostInfo1(pDevExt, i);
        if (!pInfo1)
            continue;
        auto const &out = pInfo1->u.out;
        if ((out.cfgFlags & 1) && out.numOverlays && (out.caps & kCapsRequired) == kCapsRequired
            && (out.surfaceCaps & kSurfCapsRequired) == kSurfCapsRequired)
        {
            src.Vhwa.fFlags = QUILVHWA_F_ENABLED;
            if (out.caps & kCapsColorKey)
            {
                if (out.colorKeyCaps & (1u << 13))
                    src.Vhwa.fFlags |= QUILVHWA_F_CKEY_SRC;
                if (out.colorKeyCaps & (1u << 4))
                    src.Vhwa.fFlags |= QUILVHWA_F_CKEY_DST;
            }
            src.Vhwa.cOverlaysSupported = out.numOverlays;
            src.Vhwa.aFormats[0] = kFourCCX8R8G8B8;
            src.Vhwa.cFormats = 1;
            if (out.numFourCC && (out.caps & kCapsFourCC))
            {
                if (QuilVhwaQueryInfo2 *pInfo2 = quilVhwaQueryHostInfo2(pDevExt, i, out.numFourCC))
                {
                    // The record holds 8 codes in all: codes beyond that are dropped.
                    uint32_t const cRoom = QUILVHWA_MAX_FORMATS - src.Vhwa.cFormats;
                    uint32_t const cTake = pInfo2->numFourCC < cRoom ? pInfo2->numFourCC : cRoom;
                    memcpy(&src.Vhwa.aFormats[src.Vhwa.cFormats], pInfo2->FourCC, cTake * sizeof(uint32_t));
                    src.Vhwa.cFormats += cTake;
                    if (cTake < pInfo2->numFourCC)
                        quilWddmLog(__func__, "source %u: %u of the host's %u FourCC codes dropped", i,
                                    pInfo2->numFourCC - cTake, pInfo2->numFourCC);
                    quilVhwaCommandRelease(pDevExt, quilVhwaCommandFromBody(pInfo2));
                }
            }
        }
        quilVhwaCommandRelease(pDevExt, quilVhwaCommandFromBody(pInfo1));
    }
}

void quilVhwaDisableAll(QuilMpDevExt *pDevExt) noexcept
{
    for (uint32_t i = 0; i < pDevExt->cSources && i < QUIL_VIDEO_MAX_SOURCES; i++)
        quilVhwaDisable(pDevExt, i);   // failures are logged there
}

int quilVhwaSurfaceCreate(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc, uint32_t fFlags, uint32_t cBackBuffers,
                          uint32_t fSurfCaps, uint32_t iDisplay) noexcept
{
    QuilVhwaSurfaceDesc Desc;
    memset(&Desc, 0, sizeof(Desc));
    if (!vhwaPixelFormat(pAlloc->SurfDesc.format, &Desc))
        return VERR_NOT_SUPPORTED;
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iDisplay, QUIL_VHWA_SURFACE_CREATE, sizeof(QuilVhwaSurfaceDesc));
    if (!pCmd)
        return VERR_OUT_OF_RESOURCES;
    auto *pDesc = static_cast<QuilVhwaSurfaceDesc *>(quilVhwaCommandBody(pCmd));
    bool const fPitch = fFlags & QUILVHWA_SD_PITCH;
    Desc.flags = QUILVHWA_SD_HEIGHT | QUILVHWA_SD_WIDTH | QUILVHWA_SD_PIXELFORMAT | QUILVHWA_SD_CAPS | fFlags;
    if (cBackBuffers)
        Desc.flags |= QUILVHWA_SD_BACKBUFFERCOUNT;
    Desc.height = pAlloc->SurfDesc.height;
    Desc.width = pAlloc->SurfDesc.width;
    if (fPitch)
    {
        Desc.pitch = pAlloc->SurfDesc.pitch;
        Desc.sizeX = pAlloc->SurfDesc.cbSize;
        Desc.sizeY = 1;
    }
    Desc.cBackBuffers = cBackBuffers;
    Desc.surfCaps = fSurfCaps;
    Desc.offSurface = pAlloc->offVram;
    *pDesc = Desc;

    int rc;
    if (quilVhwaCommandSubmitSync(pDevExt, pCmd) != STATUS_SUCCESS)
        rc = VERR_INTERRUPTED;
    else if (pCmd->rc)
        rc = pCmd->rc;
    else if (fPitch && (pDesc->sizeX != pAlloc->SurfDesc.cbSize || pDesc->sizeY != 1 || pDesc->pitch != pAlloc->SurfDesc.pitch))
        rc = VERR_INVALID_PARAMETER;
    else
    {
        if (!fPitch)
            vhwaApplyAnswer(pAlloc, pDesc);
        pAlloc->hHostHandle = pDesc->hHostHandle;
        rc = VINF_SUCCESS;
    }
    quilVhwaCommandRelease(pDevExt, pCmd);
    return rc;
}

int quilVhwaSurfaceGetInfo(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc) noexcept
{
    uint32_t iDisplay = 0;
    while (iDisplay < pDevExt->cSources && !(pDevExt->aSources[iDisplay].Vhwa.fFlags & QUILVHWA_F_ENABLED))
        iDisplay++;
    if (iDisplay >= pDevExt->cSources)
        return VERR_NOT_SUPPORTED;
    QuilVhwaSurfaceDesc Desc;
    memset(&Desc, 0, sizeof(Desc));
    if (!vhwaPixelFormat(pAlloc->SurfDesc.format, &Desc))
        return VERR_NOT_SUPPORTED;
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iDisplay, QUIL_VHWA_SURFACE_GETINFO, sizeof(QuilVhwaSurfaceDesc));
    if (!pCmd)
        return VERR_OUT_OF_RESOURCES;
    auto *pDesc = static_cast<QuilVhwaSurfaceDesc *>(quilVhwaCommandBody(pCmd));
    Desc.flags = QUILVHWA_SD_HEIGHT | QUILVHWA_SD_WIDTH | QUILVHWA_SD_PIXELFORMAT | QUILVHWA_SD_CAPS;
    Desc.height = pAlloc->SurfDesc.height;
    Desc.width = pAlloc->SurfDesc.width;
    Desc.surfCaps = QUILVHWA_SURFCAPS_OVERLAY;
    Desc.offSurface = pAlloc->offVram;
    *pDesc = Desc;
    int rc;
    if (quilVhwaCommandSubmitSync(pDevExt, pCmd) != STATUS_SUCCESS)
        rc = VERR_INTERRUPTED;
    else if (pCmd->rc)
        rc = pCmd->rc;
    else
    {
        vhwaApplyAnswer(pAlloc, pDesc);
        rc = VINF_SUCCESS;
    }
    quilVhwaCommandRelease(pDevExt, pCmd);
    return rc;
}

int quilVhwaSurfaceDestroy(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc, uint32_t iDisplay) noexcept
{
    if (!pAlloc->hHostHandle)
        return VERR_INVALID_STATE;
    QuilVhwaCommand *pCmd = quilVhwaCommandCreate(pDevExt, iDisplay, QUIL_VHWA_SURFACE_DESTROY, sizeof(uint64_t));
    if (!pCmd)
        return VERR_OUT_OF_RESOURCES;
    memcpy(quilVhwaCommandBody(pCmd), &pAlloc->hHostHandle, sizeof(uint64_t));
    quilVhwaCommandSubmitAsyncNoWait(pDevExt, pCmd);
    pAlloc->hHostHandle = 0;
    return VINF_SUCCESS;
}

int quilVhwaSourceEnable(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept
{
    if (iSource >= pDevExt->cSources || iSource >= QUIL_VIDEO_MAX_SOURCES)
        return VERR_INVALID_PARAMETER;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    if (!(src.Vhwa.fFlags & QUILVHWA_F_ENABLED))
        return VERR_NOT_SUPPORTED;
    QuilWddmAllocation *pPrimary = src.pPrimaryAllocation;
    if (__atomic_add_fetch(&src.cVhwaUsers, 1, __ATOMIC_ACQ_REL) == 1)
    {
        int rc = quilVhwaEnable(pDevExt, iSource);
        if (RT_SUCCESS(rc))
        {
            rc = pPrimary ? quilVhwaSurfaceCreate(pDevExt, pPrimary, QUILVHWA_SD_PITCH, 0, QUILVHWA_SURFCAPS_PRIMARY, iSource)
                          : VERR_INVALID_STATE;
            if (RT_SUCCESS(rc))
                return rc;
            quilVhwaDisable(pDevExt, iSource);
        }
        __atomic_sub_fetch(&src.cVhwaUsers, 1, __ATOMIC_ACQ_REL);
        return rc;
    }
    if (pPrimary && pPrimary->hHostHandle)
        return VINF_ALREADY_INITIALIZED;
    __atomic_sub_fetch(&src.cVhwaUsers, 1, __ATOMIC_ACQ_REL);
    return VERR_INVALID_STATE;
}

void quilVhwaSourceRelease(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept
{
    if (iSource >= pDevExt->cSources || iSource >= QUIL_VIDEO_MAX_SOURCES)
        return;
    QuilWddmSource &src = pDevExt->aSources[iSource];
    if (!__atomic_load_n(&src.cVhwaUsers, __ATOMIC_ACQUIRE))
        return;
    if (!__atomic_sub_fetch(&src.cVhwaUsers, 1, __ATOMIC_ACQ_REL) && src.pPrimaryAllocation)
        quilVhwaSurfaceDestroy(pDevExt, src.pPrimaryAllocation, iSource);
}
