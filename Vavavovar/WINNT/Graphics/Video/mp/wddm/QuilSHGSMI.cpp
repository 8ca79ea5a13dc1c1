// Shared commands: a 32-byte header in front of a message with the guest's completion routine
// and a reference count, so that whichever of submitter and completion finishes last frees it.
// A command the host completes during the port write completes in the submitting thread with
// the interrupt path's steps.
#include "QuilWddmInternal.h"

#include <nt/ex.h>

#include <cstring>

namespace {

void shgsmiSignalEvent(void *, void *, void *pvContext)
{
    KeSetEvent(static_cast<PKEVENT>(pvContext), 0, FALSE);
}

void shgsmiRetain(QuilSharedCommandHeader *pHdr)
{
    __atomic_add_fetch(&pHdr->cRefs, 1, __ATOMIC_ACQ_REL);
}

} // namespace

void *quilSHGSMIAllocLocked(HGSMIHeap *pHeap, PKSPIN_LOCK pLock, uint32_t cbData, uint8_t u8Channel,
                            uint16_t u16ChannelInfo) noexcept
{
    if (cbData > UINT32_MAX - sizeof(QuilSharedCommandHeader))
        return nullptr;
    void *pv;
    {
        QuilWddmSpinLockGuard guard(pLock);
        pv = HGSMIHeapAlloc(pHeap, cbData + uint32_t(sizeof(QuilSharedCommandHeader)), u8Channel, u16ChannelInfo);
    }
    if (!pv)
        return nullptr;
    auto *pHdr = static_cast<QuilSharedCommandHeader *>(pv);
    memset(pHdr, 0, sizeof(*pHdr));
    pHdr->cRefs = 1;
    return pHdr + 1;
}

void quilSHGSMIReleaseLocked(HGSMIHeap *pHeap, PKSPIN_LOCK pLock, QuilSharedCommandHeader *pHdr) noexcept
{
    if (__atomic_sub_fetch(&pHdr->cRefs, 1, __ATOMIC_ACQ_REL))
        return;
    QuilWddmSpinLockGuard guard(pLock);
    HGSMIHeapFree(pHeap, pHdr);
}

void *QuilSHGSMICommandAlloc(HGSMIHeap *pHeap, uint32_t cbData, uint8_t u8Channel, uint16_t u16ChannelInfo) noexcept
{
    return quilSHGSMIAllocLocked(pHeap, nullptr, cbData, u8Channel, u16ChannelInfo);
}

void quilSHGSMICommandFree(HGSMIHeap *pHeap, void *pvBody) noexcept
{
    quilSHGSMIReleaseLocked(pHeap, nullptr, QuilSHGSMICommandHeader(pvBody));
}

QuilSharedCommandHeader *quilSHGSMICommandPrepareSync(HGSMIHeap *, void *pvBody) noexcept
{
    auto *pEvent = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), QUILWDDM_POOL_TAG));
    if (!pEvent)
        return nullptr;
    KeInitializeEvent(pEvent, NotificationEvent, FALSE);
    QuilSharedCommandHeader *pHdr = QuilSHGSMICommandHeader(pvBody);
    pHdr->u64Completion = uint64_t(uintptr_t(&shgsmiSignalEvent));
    pHdr->u64Context = uint64_t(uintptr_t(pEvent));
    pHdr->fFlags = QUIL_SHGSMI_FLAG_GH_ASYNCH_CALLBACK;
    shgsmiRetain(pHdr);
    return pHdr;
}

QuilSharedCommandHeader *quilSHGSMICommandPrepareAsync(HGSMIHeap *, void *pvBody,
                                                       PFNQUILSHGSMICMDCOMPLETION pfnCompletion, void *pvContext,
                                                       uint32_t fFlags) noexcept
{
    QuilSharedCommandHeader *pHdr = QuilSHGSMICommandHeader(pvBody);
    pHdr->u64Completion = uint64_t(uintptr_t(pfnCompletion));
    pHdr->u64Context = uint64_t(uintptr_t(pvContext));
    pHdr->fFlags = fFlags & ~QUIL_SHGSMI_FLAG_GH_ASYNCH_IRQ;
    shgsmiRetain(pHdr);
    return pHdr;
}

QuilSharedCommandHeader *quilSHGSMICommandPrepareAsyncIrq(HGSMIHeap *, void *pvBody,
                                                          PFNQUILSHGSMICMDCOMPLETION_IRQ pfnCompletion,
                                                          void *pvContext, uint32_t fFlags) noexcept
{
    QuilSharedCommandHeader *pHdr = QuilSHGSMICommandHeader(pvBody);
    pHdr->u64Completion = uint64_t(uintptr_t(pfnCompletion));
    pHdr->u64Context = uint64_t(uintptr_t(pvContext));
    pHdr->fFlags = fFlags | QUIL_SHGSMI_FLAG_GH_ASYNCH_CALLBACK_IRQ;
    shgsmiRetain(pHdr);
    return pHdr;
}

int quilSHGSMICompleteFromIrq(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr, bool fDefer,
                              QuilWddmLinkList *pList) noexcept
{
    void *pvBody = QuilSHGSMICommandBody(pHdr);
    if (pHdr->fFlags & QUIL_SHGSMI_FLAG_GH_ASYNCH_IRQ)
    {
        auto pfnIrq = reinterpret_cast<PFNQUILSHGSMICMDCOMPLETION_IRQ>(uintptr_t(pHdr->u64Completion));
        PFNQUILSHGSMICMDCOMPLETION pfnFollow = nullptr;
        void *pvFollow = nullptr;
        pfnIrq(pHeap, pvBody, reinterpret_cast<void *>(uintptr_t(pHdr->u64Context)), &pfnFollow, &pvFollow);
        if (!pfnFollow)
            return VINF_SUCCESS;
        pHdr->u64Completion = uint64_t(uintptr_t(pfnFollow));
        pHdr->u64Context = uint64_t(uintptr_t(pvFollow));
        pHdr->fFlags &= ~QUIL_SHGSMI_FLAG_GH_ASYNCH_IRQ;
    }
    if (!pHdr->u64Completion)
        return VINF_SUCCESS;   // a plain command: nobody to tell
    if (fDefer && pList)
        quilWddmLinkListPut(pList, &pHdr->u64Link);
    else
        reinterpret_cast<PFNQUILSHGSMICMDCOMPLETION>(uintptr_t(pHdr->u64Completion))(
            pHeap, pvBody, reinterpret_cast<void *>(uintptr_t(pHdr->u64Context)));
    return VINF_SUCCESS;
}

void quilSHGSMICompleteList(void *pvOwner, QuilWddmLinkList *pList) noexcept
{
    uint64_t *pLink = pList->pFirstLink;
    quilWddmLinkListInit(pList);
    while (pLink)
    {
        auto *pHdr = reinterpret_cast<QuilSharedCommandHeader *>(pLink);
        uint64_t *pNext = reinterpret_cast<uint64_t *>(uintptr_t(*pLink));   // before the routine frees it
        reinterpret_cast<PFNQUILSHGSMICMDCOMPLETION>(uintptr_t(pHdr->u64Completion))(
            pvOwner, QuilSHGSMICommandBody(pHdr), reinterpret_cast<void *>(uintptr_t(pHdr->u64Context)));
        pLink = pNext;
    }
}

void quilSHGSMIDoneSubmitLocked(HGSMIHeap *pHeap, PKSPIN_LOCK pLock, QuilSharedCommandHeader *pHdr) noexcept
{
    uint32_t const fFlags = __atomic_load_n(&pHdr->fFlags, __ATOMIC_ACQUIRE);
    if (!(fFlags & QUIL_SHGSMI_FLAG_HG_ASYNCH))
    {
        if (fFlags & QUIL_SHGSMI_FLAG_GH_ASYNCH_IRQ)
        {
            // An interrupt-level routine runs as it would from the interrupt routine: held off
            // from it; a follow-up then runs here.
            quilWddmSynchronized([&] {
                auto pfnIrq = reinterpret_cast<PFNQUILSHGSMICMDCOMPLETION_IRQ>(uintptr_t(pHdr->u64Completion));
                PFNQUILSHGSMICMDCOMPLETION pfnFollow = nullptr;
                void *pvFollow = nullptr;
                pfnIrq(pHeap, QuilSHGSMICommandBody(pHdr), reinterpret_cast<void *>(uintptr_t(pHdr->u64Context)),
                       &pfnFollow, &pvFollow);
                pHdr->u64Completion = uint64_t(uintptr_t(pfnFollow));
                pHdr->u64Context = uint64_t(uintptr_t(pvFollow));
                pHdr->fFlags &= ~QUIL_SHGSMI_FLAG_GH_ASYNCH_IRQ;
                return true;
            });
        }
        quilSHGSMICompleteFromIrq(pHeap, pHdr, false, nullptr);
    }
    quilSHGSMIReleaseLocked(pHeap, pLock, pHdr);
}

void quilSHGSMICommandDoneSubmit(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept
{
    quilSHGSMIDoneSubmitLocked(pHeap, nullptr, pHdr);
}

int quilSHGSMICommandDoneSubmitSync(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept
{
    auto *pEvent = reinterpret_cast<PKEVENT>(uintptr_t(pHdr->u64Context));
    quilSHGSMICommandDoneSubmit(pHeap, pHdr);
    NTSTATUS rc = KeWaitForSingleObject(pEvent, Executive, KernelMode, FALSE, nullptr);
    ExFreePoolWithTag(pEvent, QUILWDDM_POOL_TAG);
    return rc == STATUS_SUCCESS ? VINF_SUCCESS : VERR_INTERRUPTED;
}

void quilSHGSMICommandCancelSubmit(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept
{
    quilSHGSMIReleaseLocked(pHeap, nullptr, pHdr);
}

void quilSHGSMICommandCancelSync(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept
{
    auto *pEvent = reinterpret_cast<PKEVENT>(uintptr_t(pHdr->u64Context));
    quilSHGSMICommandCancelSubmit(pHeap, pHdr);
    if (pEvent)
        ExFreePoolWithTag(pEvent, QUILWDDM_POOL_TAG);
}

HGSMIOFFSET quilSHGSMICommandOffset(const HGSMIHeap *pHeap, const QuilSharedCommandHeader *pHdr) noexcept
{
    return HGSMIOffsetOfBuffer(pHeap, pHdr);
}
