// Handle tables: a level-1 array of block pointers, blocks of 2048 entries, and a free list
// threaded through the free entries (first in, first out). A free entry's object word holds
// (index of the next free entry << 2) | 3 and its context word ~7, so an object pointer with
// both low bits set cannot be stored. Growth allocates outside the spinlock and re-checks.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/handletable.h>
#include <rt/spinlock.h>

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kHandleTableMagic = UINT32_C(0x19830808);
constexpr uint32_t kHandleTableMagicDead = UINT32_C(0xE67CF7F7);
constexpr uint32_t kBlockEntries = 2048;
constexpr uint32_t kLevel1Step = 512;            ///< level-1 growth, in blocks
constexpr uint32_t kInlineLevel1Max = 256;       ///< blocks below which the level-1 array is inline
constexpr uint32_t kMaxCap = UINT32_C(0xFFFFF800);
constexpr uint32_t kNil = UINT32_MAX;
constexpr uintptr_t kFreeBits = 3;
constexpr uintptr_t kFreeCtx = ~uintptr_t(7);

// Only context tables ever get blocks: the operations that add entries refuse the others.
struct EntryCtx
{
    uintptr_t uObj;
    uintptr_t uCtx;
};

constexpr uintptr_t FreeWord(uint32_t iNext) noexcept
{
    return (uintptr_t(iNext) << 2) | kFreeBits;
}

constexpr bool IsFreeWord(uintptr_t u) noexcept
{
    return (u & kFreeBits) == kFreeBits;
}

} // namespace

struct RTHANDLETABLEREC
{
    uint32_t u32Magic;
    uint32_t fFlags;
    uint32_t uBase;
    uint32_t cCur;              ///< entries that exist
    RTSPINLOCK hSpinlock;
    void **papvLevel1;
    PFNRTHANDLERETAIN pfnRetain;
    void *pvRetainUser;
    uint32_t cMax;
    uint32_t cCurAllocated;     ///< handles in use
    uint32_t cLevel1;
    uint32_t iFreeHead;
    uint32_t iFreeTail;
};

namespace {

/** Takes and releases the table's spinlock when it has one. */
class TableLock
{
public:
    explicit TableLock(RTHANDLETABLEREC *pThis) noexcept : m_pThis(pThis) { Lock(); }
    ~TableLock() { Unlock(); }
    void Lock() noexcept
    {
        if (m_pThis->hSpinlock)
            RTSpinlockAcquire(m_pThis->hSpinlock, &m_Tmp);
    }
    void Unlock() noexcept
    {
        if (m_pThis->hSpinlock)
            RTSpinlockRelease(m_pThis->hSpinlock, &m_Tmp);
    }

private:
    RTHANDLETABLEREC *m_pThis;
    RTSPINLOCKTMP m_Tmp{};
};

bool IsLive(RTHANDLETABLEREC *pThis) noexcept
{
    return RT_VALID_PTR(pThis)
        && std::atomic_ref<uint32_t>(pThis->u32Magic).load(std::memory_order_relaxed) == kHandleTableMagic;
}

/** The entry of a context table for an index below the entry count, null when its block is absent. */
EntryCtx *EntryAt(RTHANDLETABLEREC *pThis, uint32_t i) noexcept
{
    auto *paBlock = static_cast<EntryCtx *>(pThis->papvLevel1[i / kBlockEntries]);
    return paBlock ? &paBlock[i % kBlockEntries] : nullptr;
}

/** Appends one freed entry at the tail of the free list. */
void AppendFree(RTHANDLETABLEREC *pThis, EntryCtx *pEntry, uint32_t i) noexcept
{
    pEntry->uObj = FreeWord(kNil);
    pEntry->uCtx = kFreeCtx;
    if (pThis->iFreeTail == kNil)
        pThis->iFreeHead = i;
    else
        EntryAt(pThis, pThis->iFreeTail)->uObj = FreeWord(i);
    pThis->iFreeTail = i;
}

/** The used entry that h names with exactly this context, or null. */
EntryCtx *FindUsed(RTHANDLETABLEREC *pThis, uint32_t h, void *pvCtx, uint32_t *pi) noexcept
{
    uint32_t const i = h - pThis->uBase;
    if (i >= pThis->cCur)
        return nullptr;
    EntryCtx *pEntry = EntryAt(pThis, i);
    if (!pEntry || pEntry->uCtx != reinterpret_cast<uintptr_t>(pvCtx) || IsFreeWord(pEntry->uObj))
        return nullptr;
    *pi = i;
    return pEntry;
}

/** The object of a used entry after the retain callback agreed; null otherwise. */
void *Retained(RTHANDLETABLEREC *pThis, EntryCtx *pEntry) noexcept
{
    void *pvObj = reinterpret_cast<void *>(pEntry->uObj);
    if (pvObj && pThis->pfnRetain
        && RT_FAILURE(pThis->pfnRetain(pThis, pvObj, reinterpret_cast<void *>(pEntry->uCtx), pThis->pvRetainUser)))
        return nullptr;
    return pvObj;
}

/** Adds one block under the lock (released and retaken around the heap calls). */
int GrowLocked(RTHANDLETABLEREC *pThis, TableLock &lock) noexcept
{
    uint32_t const iBlock = pThis->cCur / kBlockEntries;
    uint32_t cLevel1New = 0;
    if (iBlock >= pThis->cLevel1)
    {
        cLevel1New = pThis->cLevel1 + kLevel1Step;
        if (cLevel1New > pThis->cMax / kBlockEntries)
            cLevel1New = pThis->cMax / kBlockEntries;
    }

    lock.Unlock();
    void **papvNew = nullptr;
    if (cLevel1New)
    {
        papvNew = static_cast<void **>(RTMemAllocTag(cLevel1New * sizeof(void *), RTMEM_TAG_HERE));
        if (!papvNew)
            return VERR_NO_MEMORY;  // the caller finds the lock released
    }
    auto *paBlock = static_cast<EntryCtx *>(RTMemAllocTag(kBlockEntries * sizeof(EntryCtx), RTMEM_TAG_HERE));
    if (!paBlock)
    {
        RTMemFree(papvNew);
        return VERR_NO_MEMORY;
    }
    lock.Lock();

    if (papvNew)
    {
        void **papvFree = papvNew;
        if (cLevel1New > pThis->cLevel1)
        {
            if (pThis->cLevel1)
                memcpy(papvNew, pThis->papvLevel1, pThis->cLevel1 * sizeof(void *));
            memset(&papvNew[pThis->cLevel1], 0, (cLevel1New - pThis->cLevel1) * sizeof(void *));
            papvFree = pThis->papvLevel1;
            pThis->papvLevel1 = papvNew;
            pThis->cLevel1 = cLevel1New;
        }
        lock.Unlock();
        RTMemFree(papvFree);
        lock.Lock();
    }

    // Another thread may have grown the table meanwhile.
    uint32_t const iSlot = pThis->cCur / kBlockEntries;
    if (iSlot >= pThis->cLevel1 || pThis->cCur >= pThis->cMax)
    {
        lock.Unlock();
        RTMemFree(paBlock);
        lock.Lock();
        return VINF_SUCCESS;
    }

    uint32_t const iFirst = pThis->cCur;
    for (uint32_t i = 0; i < kBlockEntries; i++)
    {
        paBlock[i].uObj = FreeWord(i + 1 < kBlockEntries ? iFirst + i + 1 : kNil);
        paBlock[i].uCtx = kFreeCtx;
    }
    pThis->papvLevel1[iSlot] = paBlock;
    if (pThis->iFreeTail == kNil)
        pThis->iFreeHead = iFirst;
    else
        EntryAt(pThis, pThis->iFreeTail)->uObj = FreeWord(iFirst);
    pThis->iFreeTail = iFirst + kBlockEntries - 1;
    pThis->cCur += kBlockEntries;
    return VINF_SUCCESS;
}

} // namespace

int RTHandleTableCreateEx(PRTHANDLETABLE phHandleTable, uint32_t fFlags, uint32_t uBase, uint32_t cMax,
                          PFNRTHANDLERETAIN pfnRetain, void *pvUser) noexcept
{
    if (!RT_VALID_PTR(phHandleTable))
        return VERR_INVALID_POINTER;
    *phHandleTable = NIL_RTHANDLETABLE;
    if (pfnRetain && !RT_VALID_PTR(reinterpret_cast<void *>(pfnRetain)))
        return VERR_INVALID_POINTER;
    if ((fFlags & ~(RTHANDLETABLE_FLAG_CONTEXT | RTHANDLETABLE_FLAG_LOCKED)) || cMax == 0
        || uint64_t(uBase) + cMax > UINT32_MAX)
        return VERR_INVALID_PARAMETER;

    if (cMax >= kMaxCap)
        cMax = kMaxCap;
    cMax = (cMax + kBlockEntries - 1) & ~(kBlockEntries - 1);
    uint32_t const cBlocks = cMax / kBlockEntries;
    bool const fInline = cBlocks < kInlineLevel1Max;

    size_t const cb = sizeof(RTHANDLETABLEREC) + (fInline ? cBlocks * sizeof(void *) : 0);
    auto *pThis = static_cast<RTHANDLETABLEREC *>(RTMemAllocZTag(cb, RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = kHandleTableMagic;
    pThis->fFlags = fFlags;
    pThis->uBase = uBase;
    pThis->cCur = 0;
    pThis->hSpinlock = NIL_RTSPINLOCK;
    pThis->papvLevel1 = fInline ? reinterpret_cast<void **>(pThis + 1) : nullptr;
    pThis->pfnRetain = pfnRetain;
    pThis->pvRetainUser = pvUser;
    pThis->cMax = cMax;
    pThis->cCurAllocated = 0;
    pThis->cLevel1 = fInline ? cBlocks : 0;
    pThis->iFreeHead = kNil;
    pThis->iFreeTail = kNil;
    if (fFlags & RTHANDLETABLE_FLAG_LOCKED)
    {
        int rc = RTSpinlockCreate(&pThis->hSpinlock);
        if (RT_FAILURE(rc))
        {
            RTMemFree(pThis);
            return rc;
        }
    }
    *phHandleTable = pThis;
    return VINF_SUCCESS;
}

int RTHandleTableCreate(PRTHANDLETABLE phHandleTable) noexcept
{
    return RTHandleTableCreateEx(phHandleTable, RTHANDLETABLE_FLAG_LOCKED, 1, 65534, nullptr, nullptr);
}

int RTHandleTableDestroy(RTHANDLETABLE hHandleTable, PFNRTHANDLEDELETE pfnDelete, void *pvUser) noexcept
{
    RTHANDLETABLEREC *pThis = hHandleTable;
    if (!pThis)
        return VINF_SUCCESS;
    if (!IsLive(pThis))
        return VERR_INVALID_HANDLE;
    if (pfnDelete && !RT_VALID_PTR(reinterpret_cast<void *>(pfnDelete)))
        return VERR_INVALID_POINTER;

    {
        TableLock lock(pThis);
        std::atomic_ref<uint32_t>(pThis->u32Magic).exchange(kHandleTableMagicDead);
    }
    // A caller that passed the magic check just before is still inside: wait for it to leave.
    {
        TableLock lock(pThis);
    }
    if (pThis->hSpinlock)
    {
        RTSpinlockDestroy(pThis->hSpinlock);
        pThis->hSpinlock = NIL_RTSPINLOCK;
    }

    bool const fCtx = pThis->fFlags & RTHANDLETABLE_FLAG_CONTEXT;
    if (pfnDelete)
    {
        uint32_t cLeft = pThis->cCurAllocated;
        for (uint32_t iBlock = 0; cLeft > 0 && iBlock < pThis->cLevel1; iBlock++)
        {
            auto *paBlock = static_cast<EntryCtx *>(pThis->papvLevel1[iBlock]);
            if (!paBlock)
                continue;
            for (uint32_t iSlot = 0; cLeft > 0 && iSlot < kBlockEntries; iSlot++)
            {
                EntryCtx *pEntry = &paBlock[iSlot];
                if (IsFreeWord(pEntry->uObj))
                    continue;
                pfnDelete(pThis, iBlock * kBlockEntries + pThis->uBase + iSlot, reinterpret_cast<void *>(pEntry->uObj),
                          fCtx ? reinterpret_cast<void *>(pEntry->uCtx) : nullptr, pvUser);
                cLeft--;
            }
        }
    }

    for (uint32_t iBlock = 0; iBlock < pThis->cLevel1; iBlock++)
        RTMemFree(pThis->papvLevel1[iBlock]);
    if (pThis->cMax / kBlockEntries >= kInlineLevel1Max)
        RTMemFree(pThis->papvLevel1);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

int RTHandleTableAllocWithCtx(RTHANDLETABLE hHandleTable, void *pvObj, void *pvCtx, uint32_t *ph) noexcept
{
    RTHANDLETABLEREC *pThis = hHandleTable;
    if (!IsLive(pThis))
        return VERR_INVALID_HANDLE;
    if (!(pThis->fFlags & RTHANDLETABLE_FLAG_CONTEXT))
        return VERR_INVALID_FUNCTION;
    if (IsFreeWord(reinterpret_cast<uintptr_t>(pvObj)))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ph))
        return VERR_INVALID_POINTER;

    *ph = pThis->uBase - 1;
    TableLock lock(pThis);
    while (pThis->iFreeHead == kNil)
    {
        if (pThis->cCur >= pThis->cMax)
            return VERR_NO_MORE_HANDLES;
        int rc = GrowLocked(pThis, lock);
        if (RT_FAILURE(rc))
        {
            lock.Lock();  // balanced by the guard; the table is as it was
            return rc;
        }
    }

    uint32_t const i = pThis->iFreeHead;
    EntryCtx *pEntry = EntryAt(pThis, i);
    if (i == pThis->iFreeTail)
        pThis->iFreeHead = pThis->iFreeTail = kNil;
    else
        pThis->iFreeHead = static_cast<uint32_t>(pEntry->uObj >> 2);
    pThis->cCurAllocated++;
    pEntry->uObj = reinterpret_cast<uintptr_t>(pvObj);
    pEntry->uCtx = reinterpret_cast<uintptr_t>(pvCtx);
    *ph = i + pThis->uBase;
    return VINF_SUCCESS;
}

void *RTHandleTableLookupWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) noexcept
{
    RTHANDLETABLEREC *pThis = hHandleTable;
    if (!IsLive(pThis) || !(pThis->fFlags & RTHANDLETABLE_FLAG_CONTEXT))
        return nullptr;
    TableLock lock(pThis);
    uint32_t i;
    EntryCtx *pEntry = FindUsed(pThis, h, pvCtx, &i);
    return pEntry ? Retained(pThis, pEntry) : nullptr;
}

void *RTHandleTableFreeWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) noexcept
{
    RTHANDLETABLEREC *pThis = hHandleTable;
    if (!IsLive(pThis) || !(pThis->fFlags & RTHANDLETABLE_FLAG_CONTEXT))
        return nullptr;
    TableLock lock(pThis);
    uint32_t i;
    EntryCtx *pEntry = FindUsed(pThis, h, pvCtx, &i);
    void *pvObj = pEntry ? Retained(pThis, pEntry) : nullptr;
    if (pvObj)
    {
        AppendFree(pThis, pEntry, i);
        pThis->cCurAllocated--;
    }
    return pvObj;
}
