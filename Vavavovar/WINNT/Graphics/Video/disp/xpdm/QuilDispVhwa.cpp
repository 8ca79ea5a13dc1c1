// Host video acceleration commands of the display driver and the switch that turns the host's
// acceleration on and off.
//
// Linux notes:
// - A completed command is found by its buffer offset among the commands the driver still waits
//   for, and its completion routine comes from the driver's own record: the host's copy of the
//   command in video memory is never trusted for a routine to call.
#include "QuilDispVhwa.h"

#include <nt/ex.h>

#include <cstring>

namespace {


constexpr uint32_t kHostCmdGuestCompleted = 1;

using PFNCreateEvent = VP_STATUS (*)(PVOID, ULONG, PVOID, PVOID *);
using PFNSetEvent = LONG (*)(PVOID, PVOID);
using PFNWait = VP_STATUS (*)(PVOID, PVOID, PLARGE_INTEGER);
using PFNDeleteEvent = VP_STATUS (*)(PVOID, PVOID);

void addPending(DispPdev *pDev, DispVhwaCmd *pCmd)
{
    pCmd->pNextPending = pDev->pVhwaPending;
    pDev->pVhwaPending = pCmd;
}

bool takePending(DispPdev *pDev, DispVhwaCmd *pCmd)
{
    for (DispVhwaCmd **pp = &pDev->pVhwaPending; *pp; pp = &(*pp)->pNextPending)
        if (*pp == pCmd)
        {
            *pp = pCmd->pNextPending;
            pCmd->pNextPending = nullptr;
            return true;
        }
    return false;
}

DispVhwaCmd *pendingAt(DispPdev *pDev, uint64_t off)
{
    for (DispVhwaCmd *p = pDev->pVhwaPending; p; p = p->pNextPending)
        if (p->offBuffer == off)
            return p;
    return nullptr;
}

void retain(DispVhwaCmd *pCmd)
{
    __atomic_add_fetch(&pCmd->cRefs, 1, __ATOMIC_ACQ_REL);
}

bool completeAtSubmission(const DispVhwaCmd *pCmd)
{
    uint32_t const f = __atomic_load_n(&pCmd->pHdr->Flags, __ATOMIC_ACQUIRE);
    return !(f & QUILVHWACMD_FLAG_HG_ASYNCH);
}

void releaseCompletion(DispPdev *pDev, DispVhwaCmd *pCmd, void *)
{
    quilDispVhwaRelease(pDev, pCmd);
}

/** A command without a body, sent and waited for. */
void simple(DispPdev *pDev, uint32_t uCode)
{
    if (DispVhwaCmd *pCmd = quilDispVhwaCreate(pDev, uCode, 0))
    {
        quilDispVhwaSubmitWait(pDev, pCmd);
        quilDispVhwaRelease(pDev, pCmd);
    }
}

} // namespace

void *quilDispVhwaAlloc(size_t cb) noexcept
{
    void *pv = ExAllocatePoolWithTag(NonPagedPool, cb, QUIL_DISP_VHWA_TAG);
    if (pv)
        memset(pv, 0, cb);
    return pv;
}

void quilDispVhwaFree(void *pv) noexcept
{
    if (pv)
        ExFreePool(pv);
}

DispVhwaCmd *quilDispVhwaCreate(DispPdev *pDev, uint32_t uCode, uint32_t cbBody) noexcept
{
    quilDispVhwaProcessCompletions(pDev);
    auto *pCmd = static_cast<DispVhwaCmd *>(quilDispVhwaAlloc(sizeof(DispVhwaCmd)));
    if (!pCmd)
        return nullptr;
    auto *pHdr = static_cast<QuilVhwaCommand *>(QuilHGSMIBufferAlloc(
        &pDev->guestCtx, uint32_t(sizeof(QuilVhwaCommand)) + cbBody, HGSMI_CHANNEL_QLVA, QLVA_CMD_VHWA));
    if (!pHdr)
    {
        quilDispVhwaFree(pCmd);
        return nullptr;
    }
    memset(pHdr, 0, sizeof(*pHdr) + (cbBody ? 1 : 0));
    pHdr->enmCmd = uCode;
    pHdr->rc = -1;
    pHdr->iDisplay = pDev->iDevice;
    pHdr->cRefs = 1;
    pCmd->pHdr = pHdr;
    pCmd->offBuffer = HGSMIOffsetOfBuffer(&pDev->guestCtx.heapCtx, pHdr);
    pCmd->cRefs = 1;
    return pCmd;
}

void quilDispVhwaRelease(DispPdev *pDev, DispVhwaCmd *pCmd) noexcept
{
    if (__atomic_sub_fetch(&pCmd->cRefs, 1, __ATOMIC_ACQ_REL))
        return;
    takePending(pDev, pCmd);
    QuilHGSMIBufferFree(&pDev->guestCtx, pCmd->pHdr);
    quilDispVhwaFree(pCmd);
}

bool quilDispVhwaSubmitWait(DispPdev *pDev, DispVhwaCmd *pCmd) noexcept
{
    PVOID ext = pDev->pvPrimaryExt;
    PVOID pEvent = nullptr;
    if (reinterpret_cast<PFNCreateEvent>(pDev->vpAPI.pfnCreateEvent)(ext, 0, nullptr, &pEvent) != NO_ERROR
        || !pEvent)
        return false;
    pCmd->pHdr->u64Completion = uint64_t(uintptr_t(pEvent));
    pCmd->pHdr->u64CompletionContext = 0;
    pCmd->pHdr->Flags |= 0x1 | QUILVHWACMD_FLAG_GH_ASYNCH_EVENT;
    retain(pCmd);
    QuilHGSMIBufferSubmit(&pDev->guestCtx, pCmd->pHdr);
    if (completeAtSubmission(pCmd))
        reinterpret_cast<PFNSetEvent>(pDev->vpAPI.pfnSetEvent)(ext, pEvent);
    quilDispVhwaRelease(pDev, pCmd);
    bool const fDone = reinterpret_cast<PFNWait>(pDev->vpAPI.pfnWaitForSingleObject)(ext, pEvent, nullptr) == NO_ERROR;
    if (fDone)
        reinterpret_cast<PFNDeleteEvent>(pDev->vpAPI.pfnDeleteEvent)(ext, pEvent);
    return fDone;
}

void quilDispVhwaSubmitCompletion(DispPdev *pDev, DispVhwaCmd *pCmd, PFNDISPVHWACOMPLETION pfn, void *pvContext,
                                  void *pvContext2) noexcept
{
    pCmd->pfnCompletion = pfn;
    pCmd->pvContext = pvContext;
    pCmd->pvContext2 = pvContext2;
    retain(pCmd);
    addPending(pDev, pCmd);
    QuilHGSMIBufferSubmit(&pDev->guestCtx, pCmd->pHdr);
    if (completeAtSubmission(pCmd) && takePending(pDev, pCmd))
        pfn(pDev, pCmd, pvContext);
    quilDispVhwaRelease(pDev, pCmd);
}

void quilDispVhwaSubmitNoWait(DispPdev *pDev, DispVhwaCmd *pCmd) noexcept
{
    pCmd->pfnCompletion = releaseCompletion;
    pCmd->pHdr->Flags |= QUILVHWACMD_FLAG_GH_ASYNCH_NOCOMPLETION;
    retain(pCmd);
    addPending(pDev, pCmd);
    QuilHGSMIBufferSubmit(&pDev->guestCtx, pCmd->pHdr);
    uint32_t const f = __atomic_load_n(&pCmd->pHdr->Flags, __ATOMIC_ACQUIRE);
    if ((!(f & QUILVHWACMD_FLAG_HG_ASYNCH) || (f & QUILVHWACMD_FLAG_HG_ASYNCH_RETURNED)) && takePending(pDev, pCmd))
        quilDispVhwaRelease(pDev, pCmd);
    quilDispVhwaRelease(pDev, pCmd);
}

void quilDispVhwaProcessCompletions(DispPdev *pDev) noexcept
{
    if (!pDev->bHGSMISupported || !pDev->callbacks.pfnRequestCommandsHandler)
        return;
    void *pList = nullptr;
    if (pDev->callbacks.pfnRequestCommandsHandler(pDev->callbacks.hContext, HGSMI_CHANNEL_QLVA, pDev->iDevice, &pList)
        < 0)
        return;
    while (pList)
    {
        auto *pb = static_cast<uint8_t *>(pList);
        void *pNext = QuilVideoHostCmdNext(pList);
        uint32_t uType;
        uint64_t off;
        memcpy(&uType, pb + 4, 4);
        memcpy(&off, pb + 16, 8);
        if (uType == kHostCmdGuestCompleted)
            if (DispVhwaCmd *pCmd = pendingAt(pDev, off))
            {
                takePending(pDev, pCmd);
                pCmd->pfnCompletion(pDev, pCmd, pCmd->pvContext);
            }
        pDev->callbacks.pfnCompletionHandler(pDev->callbacks.hContext, pList);
        pList = pNext;
    }
}

void quilDispVhwaEnable(DispPdev *pDev) noexcept
{
    if (pDev->bHGSMISupported)
        simple(pDev, QUIL_VHWA_ENABLE);
}

void quilDispVhwaDisable(DispPdev *pDev) noexcept
{
    if (!pDev->bHGSMISupported)
        return;
    simple(pDev, QUIL_VHWA_DISABLE);
    quilDispVhwaProcessCompletions(pDev);
}
