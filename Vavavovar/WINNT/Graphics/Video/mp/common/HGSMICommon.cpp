// The adapter's channel record: mapping the base area and the host area of video memory, the
// guest heap and the host context over them, and the host context information sent at start.
// Any failed step leaves the adapter without the channel and every mapping released.
#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilVideoDisplay.h>

#include "QuilVideoInternal.h"

#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

#include <cstring>

namespace {

/** The platform's invalid-parameter error, which the map call answers for a size of 0. */
constexpr int kQuilVideoErrorInvalidParameter = 87;

bool hgsmiClearHostFlagsPointer(void *pvContext)
{
    static_cast<HGSMIHostContext *>(pvContext)->pfHostFlags = nullptr;
    return true;
}

} // namespace

int QuilMapAdapterMemory(QuilHGSMICommon *, void **ppv, uint32_t ulOffset, uint32_t ulSize) noexcept
{
    if (!ulSize)
        return kQuilVideoErrorInvalidParameter;
    const QuilVideoServices *pServices = QuilVideoGetServices();
    void *pv = nullptr;
    uint32_t const uPhys = VBE_LFB_PHYSICAL_ADDRESS + ulOffset;   // a 32-bit sum, as the bus sees it
    if (!pServices || !pServices->pfnMapMemory(pServices->pvUser, uPhys, ulSize, &pv) || !pv)
        return VERR_INVALID_PARAMETER;
    *ppv = pv;
    return VINF_SUCCESS;
}

void QuilUnmapAdapterMemory(QuilHGSMICommon *, void **ppv) noexcept
{
    if (*ppv)
        if (const QuilVideoServices *pServices = QuilVideoGetServices())
            pServices->pfnUnmapMemory(pServices->pvUser, *ppv);
    *ppv = nullptr;
}

void QuilHGSMIFreeCommon(QuilHGSMICommon *pCommon) noexcept
{
    QuilUnmapAdapterMemory(pCommon, &pCommon->pvHostArea);
    HGSMIHeapDestroy(&pCommon->guestCtx.heapCtx);
    // The interrupt handler reads the host flags through this pointer.
    const QuilVideoServices *pServices = QuilVideoGetServices();
    if (pServices && pServices->pfnSynchronizeExecution)
        pServices->pfnSynchronizeExecution(pServices->pvUser, hgsmiClearHostFlagsPointer, &pCommon->hostCtx);
    else
        pCommon->hostCtx.pfHostFlags = nullptr;
    QuilUnmapAdapterMemory(pCommon, &pCommon->pvBaseArea);
}

void QuilHGSMISetupCommon(QuilHGSMICommon *pCommon, uint32_t cbVRAM, uint32_t fCaps) noexcept
{
    memset(pCommon, 0, sizeof(*pCommon));
    pCommon->cbVRAM = cbVRAM;
    pCommon->cDisplays = 1;
    pCommon->fHGSMI = QuilHGSMIIsSupported();
    if (!pCommon->fHGSMI)
        return;

    uint32_t offBase = 0, cbBase = 0, offGuestHeap = 0, cbGuestHeap = 0, offHostFlags = 0;
    QuilHGSMIGetBaseMappingInfo(cbVRAM, &offBase, &cbBase, &offGuestHeap, &cbGuestHeap, &offHostFlags);
    if (RT_FAILURE(QuilMapAdapterMemory(pCommon, &pCommon->pvBaseArea, offBase, cbBase)))
        pCommon->fHGSMI = false;
    else if (RT_FAILURE(QuilHGSMISetupGuestContext(&pCommon->guestCtx,
                                                   static_cast<uint8_t *>(pCommon->pvBaseArea) + offGuestHeap,
                                                   cbGuestHeap, offBase + offGuestHeap)))
        pCommon->fHGSMI = false;

    uint32_t offHostArea = 0, cbHostArea = 0;
    if (pCommon->fHGSMI)
    {
        QuilHGSMIGetHostAreaMapping(&pCommon->guestCtx, cbVRAM, offBase, &offHostArea, &cbHostArea);
        if (cbHostArea)
        {
            pCommon->cbHostArea = cbHostArea;
            if (RT_FAILURE(QuilMapAdapterMemory(pCommon, &pCommon->pvHostArea, offHostArea, cbHostArea)))
            {
                pCommon->fHGSMI = false;
                pCommon->cbHostArea = 0;
                pCommon->pvHostArea = nullptr;
            }
            else
                QuilHGSMISetupHostContext(&pCommon->hostCtx, pCommon->pvBaseArea, offHostFlags, pCommon->pvHostArea,
                                          offHostArea, cbHostArea);
        }
    }

    if (pCommon->fHGSMI)
    {
        if (RT_FAILURE(QuilHGSMISendHostCtxInfo(&pCommon->guestCtx, offBase + offHostFlags, fCaps, offHostArea,
                                                cbHostArea)))
            pCommon->fHGSMI = false;
        else
            pCommon->cDisplays = QuilHGSMIGetMonitorCount(&pCommon->guestCtx);
    }

    if (!pCommon->fHGSMI)
        QuilHGSMIFreeCommon(pCommon);
}
