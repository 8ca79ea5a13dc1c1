// Memory services: allocations that both the process and the kernel reach, locked user memory,
// kernel sub-mappings and protection changes. Every allocation is a record in the calling
// session's bundles, freed by address and kind or at the session's end.
//
// Linux notes:
// - Ring-3 mappings are readable and writable but not executable: the kernel runtime hands no
//   executable memory to user processes.
#include "SUPDrvInternal.h"
#include "SUPDrvSpinGuard.h"

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>
#include <rt/mem.h>

namespace {

constexpr const char *kTag = "SUPDrvMem.cpp";
constexpr uint32_t kPage = 4096;
constexpr uint32_t kSlots = 64;

void FreeRecordObjects(const SUPDRVMEMREF &rec) noexcept
{
    if (rec.MapObjR3 != NIL_RTR0MEMOBJ)
        RTR0MemObjFree(rec.MapObjR3, false);
    if (rec.MemObj != NIL_RTR0MEMOBJ)
        RTR0MemObjFree(rec.MemObj, true);
}

int RecordAdd(const SUPDRVMEMREF &rec, PSUPDRVSESSION pSession) noexcept
{
    {
        SupSpinGuard lock(pSession->Spinlock);
        for (SUPDRVBUNDLE *pBundle = &pSession->Bundle; pBundle; pBundle = pBundle->pNext)
        {
            if (pBundle->cUsed >= kSlots)
                continue;
            for (SUPDRVMEMREF &slot : pBundle->aMem)
                if (slot.MemObj == NIL_RTR0MEMOBJ)
                {
                    slot = rec;
                    pBundle->cUsed++;
                    return VINF_SUCCESS;
                }
        }
    }
    auto *pBundle = static_cast<SUPDRVBUNDLE *>(RTMemAllocZ(sizeof(SUPDRVBUNDLE)));
    if (!pBundle)
        return VERR_NO_MEMORY;
    pBundle->aMem[0] = rec;
    pBundle->cUsed = 1;
    SupSpinGuard lock(pSession->Spinlock);
    pBundle->pNext = pSession->Bundle.pNext;
    pSession->Bundle.pNext = pBundle;
    return VINF_SUCCESS;
}

int RecordRelease(PSUPDRVSESSION pSession, uintptr_t uPtr, SUPDRVMEMTYPE eType) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!uPtr)
        return VERR_INVALID_PARAMETER;
    SUPDRVMEMREF rec{};
    {
        SupSpinGuard lock(pSession->Spinlock);
        for (SUPDRVBUNDLE *pBundle = &pSession->Bundle; pBundle && !rec.MemObj; pBundle = pBundle->pNext)
        {
            if (!pBundle->cUsed)
                continue;
            for (SUPDRVMEMREF &slot : pBundle->aMem)
                if (slot.eType == eType && slot.MemObj != NIL_RTR0MEMOBJ &&
                    (reinterpret_cast<uintptr_t>(RTR0MemObjAddress(slot.MemObj)) == uPtr ||
                     (slot.MapObjR3 != NIL_RTR0MEMOBJ && RTR0MemObjAddressR3(slot.MapObjR3) == uPtr)))
                {
                    rec = slot;
                    slot = SUPDRVMEMREF{NIL_RTR0MEMOBJ, NIL_RTR0MEMOBJ, SUPDRVMEMTYPE_UNUSED};
                    pBundle->cUsed--;
                    break;
                }
        }
    }
    if (!rec.MemObj)
        return VERR_INVALID_PARAMETER;
    FreeRecordObjects(rec);
    return VINF_SUCCESS;
}

/** Finds a record under the session lock; returns a copy (MemObj NIL when none matched). */
template <typename Pred> SUPDRVMEMREF RecordFind(PSUPDRVSESSION pSession, Pred pred) noexcept
{
    SupSpinGuard lock(pSession->Spinlock);
    for (SUPDRVBUNDLE *pBundle = &pSession->Bundle; pBundle; pBundle = pBundle->pNext)
        if (pBundle->cUsed)
            for (const SUPDRVMEMREF &slot : pBundle->aMem)
                if (slot.MemObj != NIL_RTR0MEMOBJ && pred(slot))
                    return slot;
    return SUPDRVMEMREF{NIL_RTR0MEMOBJ, NIL_RTR0MEMOBJ, SUPDRVMEMTYPE_UNUSED};
}

int MapIntoProcess(RTR0MEMOBJ hMemObj, RTR0MEMOBJ *phMapObj) noexcept
{
    return RTR0MemObjMapUserTag(phMapObj, hMemObj, NIL_RTR3PTR, 0, RTMEMPROT_READ | RTMEMPROT_WRITE,
                                RTR0ProcHandleSelf(), kTag);
}

/** The common pattern: allocate, map into the caller, record. On failure nothing is left. */
template <typename Alloc>
int AllocMappedAndRecord(PSUPDRVSESSION pSession, SUPDRVMEMTYPE eType, Alloc alloc, SUPDRVMEMREF *pRec) noexcept
{
    SUPDRVMEMREF rec{NIL_RTR0MEMOBJ, NIL_RTR0MEMOBJ, eType};
    int rc = alloc(&rec.MemObj);
    if (RT_FAILURE(rc))
        return rc;
    rc = MapIntoProcess(rec.MemObj, &rec.MapObjR3);
    if (RT_SUCCESS(rc))
    {
        rc = RecordAdd(rec, pSession);
        if (RT_SUCCESS(rc))
        {
            *pRec = rec;
            return VINF_SUCCESS;
        }
        RTR0MemObjFree(rec.MapObjR3, false);
    }
    RTR0MemObjFree(rec.MemObj, false);
    return rc;
}

/** The subrange check of the kernel mapping and protection services. */
bool IsSubRangeOk(size_t cbObj, uint32_t offSub, uint32_t cbSub) noexcept
{
    return offSub < cbObj && cbSub <= cbObj && uint64_t(offSub) + cbSub <= cbObj;
}

} // namespace

int SUPR0LockMem(PSUPDRVSESSION pSession, RTR3PTR pvR3, uint32_t cPages, uint64_t *paPages) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession) || !supdrvIsValidPtr(paPages) || !pvR3 || (pvR3 & (kPage - 1)))
        return VERR_INVALID_PARAMETER;
    SUPDRVMEMREF rec{NIL_RTR0MEMOBJ, NIL_RTR0MEMOBJ, SUPDRVMEMTYPE_LOCKED};
    int rc = RTR0MemObjLockUserTag(&rec.MemObj, pvR3, size_t(cPages) * kPage, RTMEMPROT_READ | RTMEMPROT_WRITE,
                                   NIL_RTR0PROCESS, kTag);
    if (RT_FAILURE(rc))
        return rc;
    for (uint32_t iPage = cPages; iPage-- > 0;)
    {
        paPages[iPage] = RTR0MemObjGetPagePhysAddr(rec.MemObj, iPage);
        if (paPages[iPage] == NIL_RTHCPHYS)
        {
            RTR0MemObjFree(rec.MemObj, false);
            return VERR_INTERNAL_ERROR;
        }
    }
    rc = RecordAdd(rec, pSession);
    if (RT_FAILURE(rc))
        RTR0MemObjFree(rec.MemObj, false);
    return rc;
}

int SUPR0UnlockMem(PSUPDRVSESSION pSession, RTR3PTR pvR3) noexcept
{
    return RecordRelease(pSession, pvR3, SUPDRVMEMTYPE_LOCKED);
}

int SUPR0ContAlloc(PSUPDRVSESSION pSession, uint32_t cPages, void **ppvR0, RTR3PTR *ppvR3, RTHCPHYS *pHCPhys) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession) || !ppvR0 || !ppvR3 || !pHCPhys)
        return VERR_INVALID_PARAMETER;
    if (cPages < 1 || cPages >= 256)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    SUPDRVMEMREF rec;
    int rc = AllocMappedAndRecord(pSession, SUPDRVMEMTYPE_CONT, [&](PRTR0MEMOBJ p) {
        return RTR0MemObjAllocContTag(p, size_t(cPages) * kPage, true, kTag);
    }, &rec);
    if (RT_SUCCESS(rc))
    {
        *ppvR0 = RTR0MemObjAddress(rec.MemObj);
        *ppvR3 = RTR0MemObjAddressR3(rec.MapObjR3);
        *pHCPhys = RTR0MemObjGetPagePhysAddr(rec.MemObj, 0);
    }
    return rc;
}

int SUPR0ContFree(PSUPDRVSESSION pSession, uintptr_t uPtr) noexcept
{
    return RecordRelease(pSession, uPtr, SUPDRVMEMTYPE_CONT);
}

int SUPR0LowAlloc(PSUPDRVSESSION pSession, uint32_t cPages, void **ppvR0, RTR3PTR *ppvR3, uint64_t *paPages) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession) || !ppvR0 || !ppvR3 || !paPages)
        return VERR_INVALID_PARAMETER;
    if (cPages < 1 || cPages >= 256)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    SUPDRVMEMREF rec;
    int rc = AllocMappedAndRecord(pSession, SUPDRVMEMTYPE_LOW, [&](PRTR0MEMOBJ p) {
        return RTR0MemObjAllocLowTag(p, size_t(cPages) * kPage, true, kTag);
    }, &rec);
    if (RT_SUCCESS(rc))
    {
        for (uint32_t iPage = 0; iPage < cPages; iPage++)
            paPages[iPage] = RTR0MemObjGetPagePhysAddr(rec.MemObj, iPage);
        *ppvR0 = RTR0MemObjAddress(rec.MemObj);
        *ppvR3 = RTR0MemObjAddressR3(rec.MapObjR3);
    }
    return rc;
}

int SUPR0LowFree(PSUPDRVSESSION pSession, uintptr_t uPtr) noexcept
{
    return RecordRelease(pSession, uPtr, SUPDRVMEMTYPE_LOW);
}

int SUPR0MemAlloc(PSUPDRVSESSION pSession, uint32_t cb, void **ppvR0, RTR3PTR *ppvR3) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!supdrvIsValidPtr(ppvR0) || !supdrvIsValidPtr(ppvR3))
        return VERR_INVALID_POINTER;
    if (cb < 1 || cb > 0x3FFFFF)
        return VERR_INVALID_PARAMETER;
    SUPDRVMEMREF rec;
    int rc = AllocMappedAndRecord(pSession, SUPDRVMEMTYPE_MEM, [&](PRTR0MEMOBJ p) {
        return RTR0MemObjAllocPageTag(p, cb, true, kTag);
    }, &rec);
    if (RT_SUCCESS(rc))
    {
        *ppvR0 = RTR0MemObjAddress(rec.MemObj);
        *ppvR3 = RTR0MemObjAddressR3(rec.MapObjR3);
    }
    return rc;
}

int SUPR0MemGetPhys(PSUPDRVSESSION pSession, uintptr_t uPtr, SUPPAGEENTRY *paPages) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!supdrvIsValidPtr(paPages))
        return VERR_INVALID_POINTER;
    if (!uPtr)
        return VERR_INVALID_PARAMETER;
    SupSpinGuard lock(pSession->Spinlock);
    for (SUPDRVBUNDLE *pBundle = &pSession->Bundle; pBundle; pBundle = pBundle->pNext)
        if (pBundle->cUsed)
            for (const SUPDRVMEMREF &slot : pBundle->aMem)
                if (slot.eType == SUPDRVMEMTYPE_MEM && slot.MemObj != NIL_RTR0MEMOBJ &&
                    (reinterpret_cast<uintptr_t>(RTR0MemObjAddress(slot.MemObj)) == uPtr ||
                     (slot.MapObjR3 != NIL_RTR0MEMOBJ && RTR0MemObjAddressR3(slot.MapObjR3) == uPtr)))
                {
                    size_t const cPages = RTR0MemObjSize(slot.MemObj) / kPage;
                    for (size_t iPage = 0; iPage < cPages; iPage++)
                        paPages[iPage] = SUPPAGEENTRY{RTR0MemObjGetPagePhysAddr(slot.MemObj, iPage), 0};
                    return VINF_SUCCESS;
                }
    return VERR_INVALID_PARAMETER;
}

int SUPR0MemFree(PSUPDRVSESSION pSession, uintptr_t uPtr) noexcept
{
    return RecordRelease(pSession, uPtr, SUPDRVMEMTYPE_MEM);
}

int SUPR0PageAllocEx(PSUPDRVSESSION pSession, uint32_t cPages, uint32_t fFlags, RTR3PTR *ppvR3, void **ppvR0,
                     uint64_t *paPages) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if ((ppvR3 && !supdrvIsValidPtr(ppvR3)) || (ppvR0 && !supdrvIsValidPtr(ppvR0)) || (paPages && !supdrvIsValidPtr(paPages)))
        return VERR_INVALID_POINTER;
    if ((!ppvR3 && !ppvR0) || fFlags)
        return VERR_INVALID_PARAMETER;
    if (cPages < 1 || cPages > 65536)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    size_t const cb = size_t(cPages) * kPage;
    SUPDRVMEMREF rec{NIL_RTR0MEMOBJ, NIL_RTR0MEMOBJ, SUPDRVMEMTYPE_PAGE};
    int rc = ppvR0 ? RTR0MemObjAllocPageTag(&rec.MemObj, cb, true, kTag)
                   : RTR0MemObjAllocPhysNCTag(&rec.MemObj, cb, NIL_RTHCPHYS, kTag);
    if (RT_FAILURE(rc))
        return rc;
    if (ppvR3)
    {
        rc = MapIntoProcess(rec.MemObj, &rec.MapObjR3);
        if (RT_FAILURE(rc))
        {
            RTR0MemObjFree(rec.MemObj, false);
            return rc;
        }
    }
    rc = RecordAdd(rec, pSession);
    if (RT_FAILURE(rc))
    {
        if (rec.MapObjR3 != NIL_RTR0MEMOBJ)
            RTR0MemObjFree(rec.MapObjR3, false);
        RTR0MemObjFree(rec.MemObj, false);
        return rc;
    }
    if (ppvR3)
        *ppvR3 = RTR0MemObjAddressR3(rec.MapObjR3);
    if (ppvR0)
        *ppvR0 = RTR0MemObjAddress(rec.MemObj);
    if (paPages)
    {
        // Read through the ring-3 mapping; without one, from the memory object itself.
        RTR0MEMOBJ hSrc = rec.MapObjR3 != NIL_RTR0MEMOBJ ? rec.MapObjR3 : rec.MemObj;
        for (uint32_t iPage = cPages; iPage-- > 0;)
            paPages[iPage] = RTR0MemObjGetPagePhysAddr(hSrc, iPage);
    }
    return VINF_SUCCESS;
}

int SUPR0PageMapKernel(PSUPDRVSESSION pSession, RTR3PTR pvR3, uint32_t offSub, uint32_t cbSub, uint32_t fFlags,
                       void **ppvR0) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!supdrvIsValidPtr(ppvR0))
        return VERR_INVALID_POINTER;
    if (fFlags || (offSub & (kPage - 1)) || !cbSub || (cbSub & (kPage - 1)))
        return VERR_INVALID_PARAMETER;
    SUPDRVMEMREF rec = RecordFind(pSession, [&](const SUPDRVMEMREF &slot) {
        if (slot.eType == SUPDRVMEMTYPE_PAGE)
            return slot.MapObjR3 != NIL_RTR0MEMOBJ && RTR0MemObjAddressR3(slot.MapObjR3) == pvR3;
        return slot.eType == SUPDRVMEMTYPE_LOCKED && RTR0MemObjAddressR3(slot.MemObj) == pvR3;
    });
    if (rec.MemObj == NIL_RTR0MEMOBJ)
        return VERR_INVALID_PARAMETER;
    size_t const cbObj = RTR0MemObjSize(rec.MemObj);
    if (!IsSubRangeOk(cbObj, offSub, cbSub))
    {
        SUPR0Printf("SUPR0PageMapKernel: cbMemObj=%#x offSub=%#x cbSub=%#x\n", static_cast<uint32_t>(cbObj), offSub,
                    cbSub);
        return VERR_INVALID_PARAMETER;
    }
    RTR0MEMOBJ hMap = NIL_RTR0MEMOBJ;
    int rc = RTR0MemObjMapKernelExTag(&hMap, rec.MemObj, reinterpret_cast<void *>(~uintptr_t(0)), 0,
                                      RTMEMPROT_READ | RTMEMPROT_WRITE, offSub, cbSub, kTag);
    if (RT_SUCCESS(rc))
        *ppvR0 = RTR0MemObjAddress(hMap);
    return rc;
}

int SUPR0PageProtect(PSUPDRVSESSION pSession, RTR3PTR pvR3, void *pvR0, uint32_t offSub, uint32_t cbSub,
                     uint32_t fProt) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (fProt > 7 || (offSub & (kPage - 1)) || !cbSub || (cbSub & (kPage - 1)))
        return VERR_INVALID_PARAMETER;
    bool const fR3 = pvR3 != 0 && pvR3 != NIL_RTR3PTR;
    bool const fR0 = pvR0 != nullptr;
    SUPDRVMEMREF rec = RecordFind(pSession, [&](const SUPDRVMEMREF &slot) {
        if (slot.eType != SUPDRVMEMTYPE_PAGE)
            return false;
        if (fR3 && (slot.MapObjR3 == NIL_RTR0MEMOBJ || RTR0MemObjAddressR3(slot.MapObjR3) != pvR3))
            return false;
        return !fR0 || RTR0MemObjAddress(slot.MemObj) == pvR0;
    });
    RTR0MEMOBJ hR3 = fR3 ? rec.MapObjR3 : NIL_RTR0MEMOBJ;
    RTR0MEMOBJ hR0 = fR0 ? rec.MemObj : NIL_RTR0MEMOBJ;
    if (hR3 == NIL_RTR0MEMOBJ && hR0 == NIL_RTR0MEMOBJ)
        return VERR_INVALID_PARAMETER;
    size_t const cbObj = RTR0MemObjSize(hR0 != NIL_RTR0MEMOBJ ? hR0 : hR3);
    if (!IsSubRangeOk(cbObj, offSub, cbSub))
    {
        SUPR0Printf("SUPR0PageProtect: cbMemObj=%#x offSub=%#x cbSub=%#x\n", static_cast<uint32_t>(cbObj), offSub,
                    cbSub);
        return VERR_INVALID_PARAMETER;
    }
    int rc = VINF_SUCCESS;
    if (hR3 != NIL_RTR0MEMOBJ)
        rc = RTR0MemObjProtect(hR3, offSub, cbSub, fProt);
    if (RT_SUCCESS(rc) && hR0 != NIL_RTR0MEMOBJ)
        rc = RTR0MemObjProtect(hR0, offSub, cbSub, fProt);
    return rc;
}

int SUPR0PageFree(PSUPDRVSESSION pSession, RTR3PTR pvR3) noexcept
{
    return RecordRelease(pSession, pvR3, SUPDRVMEMTYPE_PAGE);
}
