// Memory objects, the platform-independent layer: the handle test, the argument rules, the
// mapping arrays of parents (growing by 32 slots), and freeing mappings newest first.
//
// Records come from the heap. A freed small record (a lock of a call's buffer, a mapping) is
// kept, marked freed, in a lookaside of a few slots for the next record instead of going back
// to the pool, whose blocks cost the kernel more to hand out and take back than the lock
// itself; the runtime's termination gives the kept records back.
#include "internal-r0drv.h"
#include "memobj-internal.h"

#include <rt/assert.h>
#include <rt/err.h>
#include <rt/r0/assert-panic.h>

#include <atomic>
#include <cstring>

namespace {

constexpr size_t kPageMask = RTPAGE_SIZE - 1;
constexpr uint32_t kMappingStep = 32;

/** The invariant checks of RTR0MemObjFree: a report and a system stop. */
#define RTR0MEMOBJ_FATAL_CHECK(expr)                                                                          \
    do                                                                                                        \
    {                                                                                                         \
        if (!(expr))                                                                                          \
        {                                                                                                     \
            RTAssertMsg1(#expr, __LINE__, __FILE__, "RTR0MemObjFree");                                        \
            RTR0AssertPanicSystem();                                                                          \
        }                                                                                                     \
    } while (false)

bool IsLiveType(RTR0MEMOBJTYPE enmType) noexcept
{
    return enmType > RTR0MEMOBJTYPE_INVALID && enmType < RTR0MEMOBJTYPE_END;
}

/** The handle test: a plausible pointer to a live record of a known type. */
PRTR0MEMOBJINTERNAL Valid(RTR0MEMOBJ hMemObj) noexcept
{
    if (!RT_VALID_PTR(hMemObj) || hMemObj->u32Magic != RTR0MEMOBJ_MAGIC || !IsLiveType(hMemObj->enmType))
        return nullptr;
    return hMemObj;
}

/** The size rounded up to whole pages; 0 for a size of 0 or one whose rounding overflows. */
size_t RoundedSize(size_t cb) noexcept
{
    size_t const cbAligned = (cb + kPageMask) & ~kPageMask;
    return cbAligned < cb ? 0 : cbAligned;
}

/** Reservation and mapping alignments: 0 (4 KiB), 4 KiB, 2 MiB or 4 MiB. */
bool IsValidMapAlignment(size_t uAlignment) noexcept
{
    return uAlignment == 0 || uAlignment == RTPAGE_SIZE || uAlignment == 2 * 1024 * 1024 || uAlignment == 4 * 1024 * 1024;
}

/** A fixed address (not all ones) must be aligned to the alignment. */
bool IsFixedAligned(uintptr_t uFixed, size_t uAlignment) noexcept
{
    size_t const uAlign = uAlignment ? uAlignment : RTPAGE_SIZE;
    return uFixed == ~uintptr_t(0) || !(uFixed & (uAlign - 1));
}

/** Out pointer check first; nil is stored before anything else is looked at. */
bool StartOut(PRTR0MEMOBJ pMemObj) noexcept
{
    if (!RT_VALID_PTR(pMemObj))
        return false;
    *pMemObj = NIL_RTR0MEMOBJ;
    return true;
}

/** Records of at most this size are made this large and kept in the lookaside when freed. */
constexpr size_t kcbKeptRecord = 256;
constexpr size_t kcKeptRecords = 8;

/** The lookaside: each slot holds a freed record or null; a slot is taken and filled whole. */
std::atomic<void *> g_apvKeptRecords[kcKeptRecords];

/** A kept record, or null when the lookaside is empty. */
void *TakeKeptRecord() noexcept
{
    for (std::atomic<void *> &slot : g_apvKeptRecords)
        if (slot.load(std::memory_order_relaxed))
            if (void *pv = slot.exchange(nullptr, std::memory_order_acquire))
                return pv;
    return nullptr;
}

/** Frees a record's memory, or keeps it when it is small and the lookaside has room. */
void FreeRecord(PRTR0MEMOBJINTERNAL pMem) noexcept
{
    if (pMem->cbSelf <= kcbKeptRecord)
        for (std::atomic<void *> &slot : g_apvKeptRecords)
        {
            void *pvNull = nullptr;
            if (!slot.load(std::memory_order_relaxed)
                && slot.compare_exchange_strong(pvNull, pMem, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
    RTMemFree(pMem);
}

/** Marks a record freed and releases it with its mapping array. */
void Release(PRTR0MEMOBJINTERNAL pMem) noexcept
{
    pMem->u32Magic++;
    pMem->enmType = RTR0MEMOBJTYPE_END;
    if (!rtR0MemObjIsMapping(pMem))
        RTMemFree(pMem->uRel.Parent.papMappings);
    FreeRecord(pMem);
}

/** Adds a new mapping to its parent's array; on failure the mapping is undone. */
int LinkMapping(PRTR0MEMOBJINTERNAL pParent, PRTR0MEMOBJINTERNAL pMapping) noexcept
{
    auto &rel = pParent->uRel.Parent;
    if (rel.cMappings >= rel.cMappingsAllocated)
    {
        uint32_t const cNew = rel.cMappingsAllocated + kMappingStep;
        auto *papNew = static_cast<PRTR0MEMOBJINTERNAL *>(
            RTMemReallocTag(rel.papMappings, cNew * sizeof(PRTR0MEMOBJINTERNAL), RTMEM_TAG_HERE));
        if (!papNew)
        {
            rtR0MemObjNativeFree(pMapping);
            Release(pMapping);
            return VERR_NO_MEMORY;
        }
        rel.papMappings = papNew;
        rel.cMappingsAllocated = cNew;
    }
    rel.papMappings[rel.cMappings++] = pMapping;
    pMapping->uRel.Child.pParent = pParent;
    return VINF_SUCCESS;
}

int MapCommon(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, uintptr_t uFixed, size_t uAlignment, unsigned fProt,
              bool fUser, size_t offSub, size_t cbSub, RTR0PROCESS R0Process) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    PRTR0MEMOBJINTERNAL pParent = Valid(hMemObjToMap);
    if (!pParent)
        return VERR_INVALID_HANDLE;
    if (rtR0MemObjIsMapping(pParent) || pParent->enmType == RTR0MEMOBJTYPE_RES_VIRT)
        return VERR_INVALID_PARAMETER;
    if (!IsValidMapAlignment(uAlignment) || !IsFixedAligned(uFixed, uAlignment))
        return VERR_INVALID_PARAMETER;
    if (!fProt || (fProt & ~(RTMEMPROT_READ | RTMEMPROT_WRITE | RTMEMPROT_EXEC)))
        return VERR_INVALID_PARAMETER;
    if ((offSub & kPageMask) || offSub >= pParent->cb || (cbSub & kPageMask) || cbSub > pParent->cb
        || ((offSub || cbSub) && offSub + cbSub > pParent->cb))
        return VERR_INVALID_PARAMETER;
    if (offSub == 0 && cbSub == pParent->cb)
        cbSub = 0;

    PRTR0MEMOBJINTERNAL pNew = nullptr;
    int rc = fUser ? rtR0MemObjNativeMapUser(&pNew, pParent, uFixed, uAlignment, fProt, R0Process)
                   : rtR0MemObjNativeMapKernel(&pNew, pParent, reinterpret_cast<void *>(uFixed), uAlignment, fProt,
                                               offSub, cbSub);
    if (RT_FAILURE(rc))
        return rc;
    rc = LinkMapping(pParent, pNew);
    if (RT_SUCCESS(rc))
        *pMemObj = pNew;
    return rc;
}

/** The common tail of every creation: store the handle on success. The record is read through
 *  a pointer because the back-end call that fills it is an argument of the same call. */
int Created(PRTR0MEMOBJ pMemObj, int rc, PRTR0MEMOBJINTERNAL const *ppMem) noexcept
{
    if (RT_SUCCESS(rc))
        *pMemObj = *ppMem;
    return rc;
}

} // namespace

PRTR0MEMOBJINTERNAL rtR0MemObjNew(size_t cbSelf, RTR0MEMOBJTYPE enmType, void *pv, size_t cb) noexcept
{
    PRTR0MEMOBJINTERNAL pMem;
    if (cbSelf <= kcbKeptRecord)
    {
        void *pvRecord = TakeKeptRecord();
        if (pvRecord)
            memset(pvRecord, 0, kcbKeptRecord);
        else
            pvRecord = RTMemAllocZTag(kcbKeptRecord, RTMEM_TAG_HERE);
        pMem = static_cast<PRTR0MEMOBJINTERNAL>(pvRecord);
    }
    else
        pMem = static_cast<PRTR0MEMOBJINTERNAL>(RTMemAllocZTag(cbSelf, RTMEM_TAG_HERE));
    if (pMem)
    {
        pMem->u32Magic = RTR0MEMOBJ_MAGIC;
        pMem->cbSelf = static_cast<uint32_t>(cbSelf);
        pMem->enmType = enmType;
        pMem->pv = pv;
        pMem->cb = cb;
    }
    return pMem;
}

void rtR0MemObjDelete(PRTR0MEMOBJINTERNAL pMem) noexcept
{
    if (!pMem)
        return;
    pMem->u32Magic = ~RTR0MEMOBJ_MAGIC;
    pMem->enmType = RTR0MEMOBJTYPE_END;
    FreeRecord(pMem);
}

void rtR0MemObjTerm() noexcept
{
    for (std::atomic<void *> &slot : g_apvKeptRecords)
        RTMemFree(slot.exchange(nullptr, std::memory_order_acquire));
}

bool RTR0MemObjIsMapping(RTR0MEMOBJ hMemObj) noexcept
{
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    return pMem && rtR0MemObjIsMapping(pMem);
}

void *RTR0MemObjAddress(RTR0MEMOBJ hMemObj) noexcept
{
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    return pMem ? pMem->pv : nullptr;
}

RTR3PTR RTR0MemObjAddressR3(RTR0MEMOBJ hMemObj) noexcept
{
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    if (!pMem)
        return 0;
    switch (pMem->enmType)
    {
        case RTR0MEMOBJTYPE_MAPPING:
        case RTR0MEMOBJTYPE_LOCK:
        case RTR0MEMOBJTYPE_PHYS_NC:
        case RTR0MEMOBJTYPE_RES_VIRT:
            if (pMem->u.Owned.R0Process != NIL_RTR0PROCESS)
                return reinterpret_cast<RTR3PTR>(pMem->pv);
            return 0;
        default:
            return 0;
    }
}

size_t RTR0MemObjSize(RTR0MEMOBJ hMemObj) noexcept
{
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    return pMem ? pMem->cb : 0;
}

RTHCPHYS RTR0MemObjGetPagePhysAddr(RTR0MEMOBJ hMemObj, size_t iPage) noexcept
{
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    if (!pMem || iPage >= pMem->cb / RTPAGE_SIZE)
        return NIL_RTHCPHYS;
    if (pMem->enmType == RTR0MEMOBJTYPE_CONT)
        return pMem->u.Cont.Phys + iPage * RTPAGE_SIZE;
    if (pMem->enmType == RTR0MEMOBJTYPE_PHYS)
        return pMem->u.Phys.PhysBase + iPage * RTPAGE_SIZE;
    return rtR0MemObjNativeGetPagePhysAddr(pMem, iPage);
}

int RTR0MemObjFree(RTR0MEMOBJ hMemObj, bool fFreeMappings) noexcept
{
    if (!hMemObj)
        return VINF_SUCCESS;
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    if (!pMem)
        return VERR_INVALID_HANDLE;

    if (!rtR0MemObjIsMapping(pMem) && pMem->uRel.Parent.cMappings)
    {
        if (!fFreeMappings)
            return VERR_MEMORY_BUSY;
        auto &rel = pMem->uRel.Parent;
        while (rel.cMappings > 0)
        {
            uint32_t const i = --rel.cMappings;
            PRTR0MEMOBJINTERNAL pChild = rel.papMappings[i];
            rel.papMappings[i] = nullptr;
            RTR0MEMOBJ_FATAL_CHECK(pChild->u32Magic == RTR0MEMOBJ_MAGIC);
            RTR0MEMOBJ_FATAL_CHECK(pChild->enmType > RTR0MEMOBJTYPE_INVALID && pChild->enmType < RTR0MEMOBJTYPE_END);
            RTR0MEMOBJ_FATAL_CHECK(rtR0MemObjIsMapping(pChild));
            int rc = rtR0MemObjNativeFree(pChild);
            if (RT_FAILURE(rc))
            {
                rel.papMappings[i] = pChild;
                rel.cMappings = i + 1;
                return rc;
            }
            Release(pChild);
        }
    }

    int rc = rtR0MemObjNativeFree(pMem);
    if (RT_FAILURE(rc))
        return rc;

    if (rtR0MemObjIsMapping(pMem))
    {
        PRTR0MEMOBJINTERNAL pParent = pMem->uRel.Child.pParent;
        RTR0MEMOBJ_FATAL_CHECK(pParent->u32Magic == RTR0MEMOBJ_MAGIC);
        RTR0MEMOBJ_FATAL_CHECK(pParent->enmType > RTR0MEMOBJTYPE_INVALID && pParent->enmType < RTR0MEMOBJTYPE_END);
        RTR0MEMOBJ_FATAL_CHECK(!rtR0MemObjIsMapping(pParent));
        RTR0MEMOBJ_FATAL_CHECK(pParent->uRel.Parent.cMappings > 0);
        auto &rel = pParent->uRel.Parent;
        for (uint32_t i = rel.cMappings; i-- > 0;)
            if (rel.papMappings[i] == pMem)
            {
                rel.cMappings--;
                rel.papMappings[i] = rel.papMappings[rel.cMappings];
                rel.papMappings[rel.cMappings] = nullptr;
                break;
            }
    }
    Release(pMem);
    return VINF_SUCCESS;
}

int RTR0MemObjAllocPageTag(PRTR0MEMOBJ pMemObj, size_t cb, bool fExecutable, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeAllocPage(&pMem, cbAligned, fExecutable), &pMem);
}

int RTR0MemObjAllocLowTag(PRTR0MEMOBJ pMemObj, size_t cb, bool fExecutable, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeAllocLow(&pMem, cbAligned, fExecutable), &pMem);
}

int RTR0MemObjAllocContTag(PRTR0MEMOBJ pMemObj, size_t cb, bool fExecutable, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeAllocCont(&pMem, cbAligned, fExecutable), &pMem);
}

int RTR0MemObjAllocPhysExTag(PRTR0MEMOBJ pMemObj, size_t cb, RTHCPHYS PhysHighest, size_t uAlignment,
                             const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned || PhysHighest < cbAligned)
        return VERR_INVALID_PARAMETER;
    if (uAlignment == 0)
        uAlignment = RTPAGE_SIZE;
    if (uAlignment != RTPAGE_SIZE && uAlignment != 2 * 1024 * 1024 && uAlignment != 4 * 1024 * 1024
        && uAlignment != size_t(1024) * 1024 * 1024)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeAllocPhys(&pMem, cbAligned, PhysHighest, uAlignment), &pMem);
}

int RTR0MemObjAllocPhysTag(PRTR0MEMOBJ pMemObj, size_t cb, RTHCPHYS PhysHighest, const char *pszTag) noexcept
{
    return RTR0MemObjAllocPhysExTag(pMemObj, cb, PhysHighest, RTPAGE_SIZE, pszTag);
}

int RTR0MemObjAllocPhysNCTag(PRTR0MEMOBJ pMemObj, size_t cb, RTHCPHYS PhysHighest, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned || PhysHighest < cbAligned)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeAllocPhysNC(&pMem, cbAligned, PhysHighest), &pMem);
}

int RTR0MemObjEnterPhysTag(PRTR0MEMOBJ pMemObj, RTHCPHYS Phys, size_t cb, uint32_t uCachePolicy,
                           const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    if (Phys == NIL_RTHCPHYS || uCachePolicy > 1 || !cb)
        return VERR_INVALID_PARAMETER;
    RTHCPHYS const PhysFirst = Phys & ~RTHCPHYS(kPageMask);
    RTHCPHYS const PhysEnd = (Phys + cb + kPageMask) & ~RTHCPHYS(kPageMask);
    if (PhysEnd <= PhysFirst)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeEnterPhys(&pMem, PhysFirst, size_t(PhysEnd - PhysFirst), uCachePolicy), &pMem);
}

int RTR0MemObjLockUserTag(PRTR0MEMOBJ pMemObj, RTR3PTR R3Ptr, size_t cb, uint32_t fAccess, RTR0PROCESS R0Process,
                          const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    if (!fAccess || (fAccess & ~(RTMEMPROT_READ | RTMEMPROT_WRITE)))
        return VERR_INVALID_PARAMETER;
    RTR3PTR const uFirst = R3Ptr & ~RTR3PTR(kPageMask);
    RTR3PTR const uEnd = (R3Ptr + cb + kPageMask) & ~RTR3PTR(kPageMask);
    if (!cb || uEnd <= uFirst)
        return VERR_INVALID_PARAMETER;
    if (R0Process == NIL_RTR0PROCESS)
        R0Process = RTR0ProcHandleSelf();
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeLockUser(&pMem, uFirst, uEnd - uFirst, fAccess, R0Process), &pMem);
}

int RTR0MemObjLockKernelTag(PRTR0MEMOBJ pMemObj, void *pv, size_t cb, uint32_t fAccess, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    if (!fAccess || (fAccess & ~(RTMEMPROT_READ | RTMEMPROT_WRITE)))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pv))
        return VERR_INVALID_POINTER;
    uintptr_t const uFirst = reinterpret_cast<uintptr_t>(pv) & ~uintptr_t(kPageMask);
    uintptr_t const uEnd = (reinterpret_cast<uintptr_t>(pv) + cb + kPageMask) & ~uintptr_t(kPageMask);
    if (!cb || uEnd <= uFirst)
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj,
                   rtR0MemObjNativeLockKernel(&pMem, reinterpret_cast<void *>(uFirst), uEnd - uFirst, fAccess), &pMem);
}

int RTR0MemObjReserveKernelTag(PRTR0MEMOBJ pMemObj, void *pvFixed, size_t cb, size_t uAlignment, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned || !IsValidMapAlignment(uAlignment)
        || !IsFixedAligned(reinterpret_cast<uintptr_t>(pvFixed), uAlignment))
        return VERR_INVALID_PARAMETER;
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeReserveKernel(&pMem, pvFixed, cbAligned, uAlignment), &pMem);
}

int RTR0MemObjReserveUserTag(PRTR0MEMOBJ pMemObj, RTR3PTR R3PtrFixed, size_t cb, size_t uAlignment,
                             RTR0PROCESS R0Process, const char *) noexcept
{
    if (!StartOut(pMemObj))
        return VERR_INVALID_POINTER;
    size_t const cbAligned = RoundedSize(cb);
    if (!cbAligned || !IsValidMapAlignment(uAlignment) || !IsFixedAligned(R3PtrFixed, uAlignment))
        return VERR_INVALID_PARAMETER;
    if (R0Process == NIL_RTR0PROCESS)
        R0Process = RTR0ProcHandleSelf();
    PRTR0MEMOBJINTERNAL pMem = nullptr;
    return Created(pMemObj, rtR0MemObjNativeReserveUser(&pMem, R3PtrFixed, cbAligned, uAlignment, R0Process), &pMem);
}

int RTR0MemObjMapKernelExTag(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, void *pvFixed, size_t uAlignment,
                             unsigned fProt, size_t offSub, size_t cbSub, const char *) noexcept
{
    return MapCommon(pMemObj, hMemObjToMap, reinterpret_cast<uintptr_t>(pvFixed), uAlignment, fProt, false, offSub,
                     cbSub, NIL_RTR0PROCESS);
}

int RTR0MemObjMapKernelTag(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, void *pvFixed, size_t uAlignment,
                           unsigned fProt, const char *pszTag) noexcept
{
    return RTR0MemObjMapKernelExTag(pMemObj, hMemObjToMap, pvFixed, uAlignment, fProt, 0, 0, pszTag);
}

int RTR0MemObjMapUserTag(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, RTR3PTR R3PtrFixed, size_t uAlignment,
                         unsigned fProt, RTR0PROCESS R0Process, const char *) noexcept
{
    if (R0Process == NIL_RTR0PROCESS)
        R0Process = RTR0ProcHandleSelf();
    return MapCommon(pMemObj, hMemObjToMap, R3PtrFixed, uAlignment, fProt, true, 0, 0, R0Process);
}

int RTR0MemObjProtect(RTR0MEMOBJ hMemObj, size_t offSub, size_t cbSub, uint32_t fProt) noexcept
{
    PRTR0MEMOBJINTERNAL pMem = Valid(hMemObj);
    if (!pMem)
        return VERR_INVALID_HANDLE;
    switch (pMem->enmType)
    {
        case RTR0MEMOBJTYPE_PAGE:
        case RTR0MEMOBJTYPE_LOW:
        case RTR0MEMOBJTYPE_CONT:
        case RTR0MEMOBJTYPE_MAPPING:
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }
    if ((offSub & kPageMask) || offSub >= pMem->cb || (cbSub & kPageMask) || cbSub > pMem->cb - offSub
        || fProt > (RTMEMPROT_READ | RTMEMPROT_WRITE | RTMEMPROT_EXEC))
        return VERR_INVALID_PARAMETER;
    int rc = rtR0MemObjNativeProtect(pMem, offSub, cbSub, fProt);
    if (RT_SUCCESS(rc))
        pMem->fFlags |= RTR0MEMOBJ_FLAGS_PROT_CHANGED;
    return rc;
}
