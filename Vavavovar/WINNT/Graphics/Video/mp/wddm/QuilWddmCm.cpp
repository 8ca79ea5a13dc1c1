// 3D notification sessions: one per user event, the contexts that share it, and the queue of
// records the user-mode driver collects with the notification escape.
#include "QuilWddmSwapchain.h"
#include "QuilWddmInternal.h"

#include <QuilDev/DispIfEscape.h>

#include <nt/ob.h>

#include <cstring>

struct QuilCmSession
{
    LIST_ENTRY ManagerEntry;
    LIST_ENTRY ContextList;
    LIST_ENTRY PendingList;
    PKEVENT pUmEvent;
    FAST_MUTEX Mutex;
    uint32_t cbQueued;   ///< the sizes of the records in PendingList, as the reader gets them
    bool fNeedsSignal;
};

namespace {

constexpr size_t kcbUser = sizeof(QuilCmRecord) - offsetof(QuilCmRecord, u64UmData);

QuilCmRecord *recordOf(void *pvPayload)
{
    return reinterpret_cast<QuilCmRecord *>(static_cast<uint8_t *>(pvPayload) - sizeof(QuilCmRecord));
}

void lockManager(QuilMpDevExt *pDevExt)
{
    KeWaitForSingleObject(&pDevExt->CmSynchEvent, Executive, KernelMode, FALSE, nullptr);
}

void unlockManager(QuilMpDevExt *pDevExt)
{
    KeSetEvent(&pDevExt->CmSynchEvent, 0, FALSE);
}

void releaseList(LIST_ENTRY *pList)
{
    while (!IsListEmpty(pList))
    {
        auto *pRec = CONTAINING_RECORD(RemoveHeadList(pList), QuilCmRecord, QueueEntry);
        quilCmRecordRelease(pRec + 1);
    }
}

} // namespace

void quilCmManagerInit(QuilMpDevExt *pDevExt) noexcept
{
    KeInitializeEvent(&pDevExt->CmSynchEvent, SynchronizationEvent, TRUE);
    InitializeListHead(&pDevExt->CmSessionList);
}

NTSTATUS quilCmSessionAddContext(QuilMpDevExt *pDevExt, QuilCmContext *pContext, HANDLE hUmEvent, uint64_t u64UmData) noexcept
{
    PKEVENT pEvent = nullptr;
    NTSTATUS rc = ObReferenceObjectByHandle(hUmEvent, EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                            reinterpret_cast<PVOID *>(&pEvent), nullptr);
    if (rc != STATUS_SUCCESS)
        return rc;
    lockManager(pDevExt);
    QuilCmSession *pSession = nullptr;
    for (LIST_ENTRY *p = pDevExt->CmSessionList.Flink; p != &pDevExt->CmSessionList; p = p->Flink)
    {
        auto *pCur = CONTAINING_RECORD(p, QuilCmSession, ManagerEntry);
        if (pCur->pUmEvent == pEvent)
        {
            pSession = pCur;
            break;
        }
    }
    bool fNew = false;
    if (!pSession)
    {
        pSession = static_cast<QuilCmSession *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilCmSession), QUILWDDM_POOL_TAG));
        if (!pSession)
        {
            unlockManager(pDevExt);
            ObDereferenceObject(pEvent);
            return STATUS_NO_MEMORY;
        }
        memset(pSession, 0, sizeof(*pSession));
        InitializeListHead(&pSession->ContextList);
        InitializeListHead(&pSession->PendingList);
        ExInitializeFastMutex(&pSession->Mutex);
        pSession->pUmEvent = pEvent;
        pSession->fNeedsSignal = true;
        InsertHeadList(&pDevExt->CmSessionList, &pSession->ManagerEntry);
        fNew = true;
    }
    pContext->pSession = pSession;
    pContext->u64UmData = u64UmData;
    ExAcquireFastMutex(&pSession->Mutex);
    InsertHeadList(&pSession->ContextList, &pContext->SessionEntry);
    ExReleaseFastMutex(&pSession->Mutex);
    unlockManager(pDevExt);
    if (!fNew)
        ObDereferenceObject(pEvent);   // the session holds its own reference
    return STATUS_SUCCESS;
}

NTSTATUS quilCmSessionRemoveContext(QuilMpDevExt *pDevExt, QuilCmContext *pContext) noexcept
{
    QuilCmSession *pSession = pContext->pSession;
    if (!pSession)
        return STATUS_SUCCESS;
    LIST_ENTRY Drop;
    InitializeListHead(&Drop);
    bool fLast = false;
    lockManager(pDevExt);
    ExAcquireFastMutex(&pSession->Mutex);
    RemoveEntryList(&pContext->SessionEntry);
    if (IsListEmpty(&pSession->ContextList))
    {
        fLast = true;
        RemoveEntryList(&pSession->ManagerEntry);
        while (!IsListEmpty(&pSession->PendingList))
            InsertTailList(&Drop, RemoveHeadList(&pSession->PendingList));
    }
    else
    {
        for (LIST_ENTRY *p = pSession->PendingList.Flink; p != &pSession->PendingList;)
        {
            LIST_ENTRY *pNext = p->Flink;
            if (CONTAINING_RECORD(p, QuilCmRecord, QueueEntry)->pContext == pContext)
            {
                pSession->cbQueued -= CONTAINING_RECORD(p, QuilCmRecord, QueueEntry)->cbRecord;
                RemoveEntryList(p);
                InsertTailList(&Drop, p);
            }
            p = pNext;
        }
    }
    ExReleaseFastMutex(&pSession->Mutex);
    unlockManager(pDevExt);
    releaseList(&Drop);
    pContext->pSession = nullptr;
    if (fLast)
    {
        KeSetEvent(pSession->pUmEvent, 0, FALSE);
        ObDereferenceObject(pSession->pUmEvent);
        ExFreePoolWithTag(pSession, QUILWDDM_POOL_TAG);
    }
    return STATUS_SUCCESS;
}

void *quilCmRecordAlloc(QuilCmContext *pContext, uint32_t cbPayload) noexcept
{
    uint32_t const cbRounded = (cbPayload + 7) & ~7u;
    auto *pRec = static_cast<QuilCmRecord *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilCmRecord) + cbRounded, QUILWDDM_POOL_TAG));
    if (!pRec)
        return nullptr;
    memset(pRec, 0, sizeof(*pRec) + cbRounded);
    pRec->pContext = pContext;
    pRec->cRefs = 1;
    pRec->cbPayloadMax = cbRounded;
    pRec->u64UmData = pContext->u64UmData;
    pRec->cbRecord = uint32_t(kcbUser) + cbRounded;
    return pRec + 1;
}

void quilCmRecordSubmit(void *pvPayload, uint32_t cbPayload) noexcept
{
    QuilCmRecord *pRec = recordOf(pvPayload);
    if (cbPayload != ~0u)
        pRec->cbRecord = uint32_t(kcbUser) + ((cbPayload + 7) & ~7u);
    QuilCmSession *pSession = pRec->pContext->pSession;
    LIST_ENTRY Drop;
    InitializeListHead(&Drop);
    ExAcquireFastMutex(&pSession->Mutex);
    while (!IsListEmpty(&pSession->PendingList) && pSession->cbQueued + pRec->cbRecord > QUILWDDM_CM_QUEUED_MAX)
    {
        LIST_ENTRY *pOldest = RemoveHeadList(&pSession->PendingList);
        pSession->cbQueued -= CONTAINING_RECORD(pOldest, QuilCmRecord, QueueEntry)->cbRecord;
        InsertTailList(&Drop, pOldest);
    }
    InsertTailList(&pSession->PendingList, &pRec->QueueEntry);
    pSession->cbQueued += pRec->cbRecord;
    bool const fSignal = pSession->fNeedsSignal;
    pSession->fNeedsSignal = false;
    ExReleaseFastMutex(&pSession->Mutex);
    releaseList(&Drop);
    if (fSignal)
        KeSetEvent(pSession->pUmEvent, 0, FALSE);
}

void quilCmRecordRetain(void *pvPayload) noexcept
{
    __atomic_add_fetch(&recordOf(pvPayload)->cRefs, 1, __ATOMIC_ACQ_REL);
}

void quilCmRecordRelease(void *pvPayload) noexcept
{
    QuilCmRecord *pRec = recordOf(pvPayload);
    if (!__atomic_sub_fetch(&pRec->cRefs, 1, __ATOMIC_ACQ_REL))
        ExFreePoolWithTag(pRec, QUILWDDM_POOL_TAG);
}

NTSTATUS quilCmReadRecords(QuilCmContext *pContext, void *pvOut, uint32_t cbOut) noexcept
{
    if (cbOut < sizeof(QUILDISPIFESCAPE_NOTIFICATIONS))
        return STATUS_BUFFER_TOO_SMALL;
    auto *pHdr = static_cast<QUILDISPIFESCAPE_NOTIFICATIONS *>(pvOut);
    uint32_t cbLeft = cbOut - uint32_t(sizeof(*pHdr));
    uint32_t cbNext = 0, cbRemaining = 0;
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    if (QuilCmSession *pSession = pContext->pSession)
    {
        ExAcquireFastMutex(&pSession->Mutex);
        if (IsListEmpty(&pSession->PendingList))
            pSession->fNeedsSignal = true;
        while (!IsListEmpty(&pSession->PendingList))
        {
            auto *pRec = CONTAINING_RECORD(pSession->PendingList.Flink, QuilCmRecord, QueueEntry);
            if (cbNext || pRec->cbRecord > cbLeft)
            {
                if (!cbNext)
                    cbNext = pRec->cbRecord;
                // Sizes of it and all behind it.
                for (LIST_ENTRY *p = &pRec->QueueEntry; p != &pSession->PendingList; p = p->Flink)
                    cbRemaining += CONTAINING_RECORD(p, QuilCmRecord, QueueEntry)->cbRecord;
                break;
            }
            RemoveEntryList(&pRec->QueueEntry);
            InsertTailList(&Taken, &pRec->QueueEntry);
            cbLeft -= pRec->cbRecord;
            pSession->cbQueued -= pRec->cbRecord;
        }
        ExReleaseFastMutex(&pSession->Mutex);
    }
    uint8_t *pbOut = reinterpret_cast<uint8_t *>(pHdr + 1);
    uint32_t cbCopied = 0;
    while (!IsListEmpty(&Taken))
    {
        auto *pRec = CONTAINING_RECORD(RemoveHeadList(&Taken), QuilCmRecord, QueueEntry);
        memcpy(pbOut + cbCopied, &pRec->u64UmData, pRec->cbRecord);
        cbCopied += pRec->cbRecord;
        quilCmRecordRelease(pRec + 1);
    }
    pHdr->cbCopied = cbCopied;
    pHdr->cbRemaining = cbRemaining;
    pHdr->cbNext = cbNext;
    pHdr->u32Reserved = 0;
    return STATUS_SUCCESS;
}
