// Reference-counted memory pools.
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/mempool.h>
#include <rt/spinlock.h>

#include "checked-size.h"
#include "mempool-internal.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// Hands out reference-counted memory blocks, each preceded by a header that records its pool and
// its count, so the data pointer alone leads to both. Allocation links the header into a pool, and
// the release that brings the count to zero unlinks and frees it. Created pools keep their entries
// on a spinlock-guarded list, which lets destruction free whatever is left; the default pool only
// counts its entries and ignores destruction.
constexpr uint32_t kPoolMagic = UINT32_C(0x17751216);
constexpr uint32_t kPoolMagicDead = UINT32_C(0x18170718);
// This value and the next are stored in cRefs just before a block is freed, one for each path that
// frees.
constexpr uint32_t kRefsFreedByRelease = UINT32_C(0xFFFFFFFD);
constexpr uint32_t kRefsFreedByDestroy = UINT32_C(0xFFFFFFFC);
// Returned in place of a count when the pointer does not lead to an entry of a live pool.
constexpr uint32_t kNotAnEntry = UINT32_MAX;

/** The header placed right before the memory handed out; plain data, so realloc may move it. */
struct alignas(16) PoolEntry
{
    // Null while the entry is unlinked, which makes validEntry refuse it.
    RTMEMPOOLINT *pMemPool;
    PoolEntry *pNext;   // toward older entries
    PoolEntry *pPrev;
    uint32_t cRefs;     // shared use goes through refsOf()

    std::atomic_ref<uint32_t> refsOf() noexcept { return std::atomic_ref<uint32_t>(cRefs); }
};

} // namespace

struct RTMEMPOOLINT
{
    uint32_t u32Magic;
    RTSPINLOCK hListLock;  // guards the entry list; none for the default pool, whose entries are counted, not listed
    PoolEntry *pHead;      // the newest entry
    // Atomic because it changes outside the list lock, and for the default pool there is no lock
    // at all.
    std::atomic<uint32_t> cEntries;
    const char *pszName;   // a named pool's copy follows the record
};

namespace {

RTMEMPOOLINT g_DefaultPool = { kPoolMagic, NIL_RTSPINLOCK, nullptr, {0}, "default" };

bool isLivePool(const RTMEMPOOLINT *pPool)
{
    return RT_VALID_PTR(pPool) && pPool->u32Magic == kPoolMagic;
}

/** Resolves the pool argument of the allocating functions; null when it is not usable. */
RTMEMPOOLINT *resolvePool(RTMEMPOOL hMemPool)
{
    if (hMemPool == RTMEMPOOL_DEFAULT)
        return &g_DefaultPool;
    return isLivePool(hMemPool) ? hMemPool : nullptr;
}

PoolEntry *entryOf(void *pv)
{
    return reinterpret_cast<PoolEntry *>(static_cast<uint8_t *>(pv) - sizeof(PoolEntry));
}

/** The entry behind pv if pv is memory of a live pool, else null. */
PoolEntry *validEntry(void *pv)
{
    // The size comparison keeps the subtraction in entryOf from wrapping below address zero.
    if (!RT_VALID_PTR(pv) || reinterpret_cast<uintptr_t>(pv) < sizeof(PoolEntry))
        return nullptr;
    PoolEntry *pEntry = entryOf(pv);
    // This reads the header in front of pv, so pv must be the start of a block, not a pointer into
    // its middle.
    if (!RT_VALID_PTR(pEntry) || !isLivePool(pEntry->pMemPool))
        return nullptr;
    return pEntry;
}

void linkEntry(RTMEMPOOLINT *pPool, PoolEntry *pEntry)
{
    pEntry->pMemPool = pPool;
    pEntry->pPrev = nullptr;
    pEntry->pNext = nullptr;
    // New entries go in at the head, so after adding A and then B the list reads B, A.
    if (pPool->hListLock != NIL_RTSPINLOCK)
    {
        RTSPINLOCKTMP Tmp;
        RTSpinlockAcquire(pPool->hListLock, &Tmp);
        pEntry->pNext = pPool->pHead;
        if (pPool->pHead)
            pPool->pHead->pPrev = pEntry;
        pPool->pHead = pEntry;
        RTSpinlockRelease(pPool->hListLock, &Tmp);
    }
    pPool->cEntries.fetch_add(1);
}

void unlinkEntry(PoolEntry *pEntry)
{
    // Read first, because pMemPool is cleared below while the counter still has to be reached.
    RTMEMPOOLINT *pPool = pEntry->pMemPool;
    if (pPool->hListLock != NIL_RTSPINLOCK)
    {
        RTSPINLOCKTMP Tmp;
        RTSpinlockAcquire(pPool->hListLock, &Tmp);
        // An entry without a predecessor is the head, so the pool's own pointer moves on instead.
        if (pEntry->pPrev)
            pEntry->pPrev->pNext = pEntry->pNext;
        else
            pPool->pHead = pEntry->pNext;
        if (pEntry->pNext)
            pEntry->pNext->pPrev = pEntry->pPrev;
        RTSpinlockRelease(pPool->hListLock, &Tmp);
    }
    pPool->cEntries.fetch_sub(1);
    pEntry->pMemPool = nullptr;
    pEntry->pNext = nullptr;
    pEntry->pPrev = nullptr;
}

void *allocEntry(RTMEMPOOL hMemPool, size_t cb, bool fZero)
{
    RTMEMPOOLINT *pPool = resolvePool(hMemPool);
    size_t cbBlock;
    // The header is added through addSizes, so a sum it refuses ends here instead of giving a
    // block that is too small.
    if (!pPool || !rt::mem::addSizes(sizeof(PoolEntry), cb, &cbBlock))
        return nullptr;
    void *pvBlock = fZero ? RTMemAllocZTag(cbBlock, RTMEM_TAG_HERE) : RTMemAllocTag(cbBlock, RTMEM_TAG_HERE);
    if (!pvBlock)
        return nullptr;
    auto *pEntry = new (pvBlock) PoolEntry{};
    // The caller holds this first reference; one release without a retain frees the block.
    pEntry->cRefs = 1;
    linkEntry(pPool, pEntry);
    // Steps over one whole header, the exact reverse of entryOf. With cb 0 the result is still
    // non-null.
    return pEntry + 1;
}

} // namespace

// Puts the record and a copy of the name in one allocation: the name "disk" adds 5 bytes,
// terminator included. The handle is written only on success, and pszName must not be null.
int RTMemPoolCreate(RTMEMPOOL *phMemPool, const char *pszName) noexcept
{
    size_t const cchName = std::strlen(pszName);
    void *pvRecord = RTMemAllocTag(sizeof(RTMEMPOOLINT) + cchName + 1, RTMEM_TAG_HERE);
    if (!pvRecord)
        return VERR_NO_MEMORY;
    RTSPINLOCK hListLock;
    int const rc = RTSpinlockCreate(&hListLock);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvRecord);
        return rc;
    }
    char *pszCopy = static_cast<char *>(pvRecord) + sizeof(RTMEMPOOLINT);
    std::memcpy(pszCopy, pszName, cchName + 1);
    auto *pPool = new (pvRecord) RTMEMPOOLINT{ kPoolMagic, hListLock, nullptr, {0}, pszCopy };
    *phMemPool = pPool;
    return VINF_SUCCESS;
}

// Frees every listed entry whatever its count, then the record. The walk takes no lock, so no
// other thread may be using the pool or its memory by then.
int RTMemPoolDestroy(RTMEMPOOL hMemPool) noexcept
{
    if (hMemPool == NIL_RTMEMPOOL || hMemPool == RTMEMPOOL_DEFAULT || hMemPool == &g_DefaultPool)
        return VINF_SUCCESS;
    if (!isLivePool(hMemPool))
        return VERR_INVALID_HANDLE;

    // Whatever users still hold goes with the pool.
    hMemPool->u32Magic = kPoolMagicDead;
    RTSpinlockDestroy(hMemPool->hListLock);
    hMemPool->hListLock = NIL_RTSPINLOCK;
    PoolEntry *pEntry = hMemPool->pHead;
    hMemPool->pHead = nullptr;
    while (pEntry)
    {
        // Saved before the entry is freed, since the link lies inside that block.
        PoolEntry *pNext = pEntry->pNext;
        pEntry->pMemPool = nullptr;
        pEntry->pNext = nullptr;
        pEntry->pPrev = nullptr;
        pEntry->cRefs = kRefsFreedByDestroy;
        RTMemFree(pEntry);
        pEntry = pNext;
    }
    hMemPool->~RTMEMPOOLINT();
    RTMemFree(hMemPool);
    return VINF_SUCCESS;
}

void *RTMemPoolAlloc(RTMEMPOOL hMemPool, size_t cb) noexcept
{
    return allocEntry(hMemPool, cb, false);
}

void *RTMemPoolAllocZ(RTMEMPOOL hMemPool, size_t cb) noexcept
{
    return allocEntry(hMemPool, cb, true);
}

void *RTMemPoolDup(RTMEMPOOL hMemPool, const void *pvSrc, size_t cb) noexcept
{
    void *pvDst = allocEntry(hMemPool, cb, false);
    // With cb 0 the source is not read, so it may be null.
    if (pvDst && cb)
        std::memcpy(pvDst, pvSrc, cb);
    return pvDst;
}

void *RTMemPoolDupEx(RTMEMPOOL hMemPool, const void *pvSrc, size_t cbSrc, size_t cbExtra) noexcept
{
    size_t cbDst;
    if (!rt::mem::addSizes(cbSrc, cbExtra, &cbDst))
        return nullptr;
    auto *pbDst = static_cast<uint8_t *>(allocEntry(hMemPool, cbDst, false));
    if (pbDst)
    {
        if (cbSrc)
            std::memcpy(pbDst, pvSrc, cbSrc);
        // The extra bytes are zeroed: cbSrc 5 and cbExtra 3 give 8 bytes, the last three zero.
        std::memset(pbDst + cbSrc, 0, cbExtra);
    }
    return pbDst;
}

// Resizes a block and moves it to the given pool, which may differ from its present one. A null
// result with a nonzero size leaves the old block valid; a block with more than one reference is
// refused, as the other holders would keep a stale address.
void *RTMemPoolRealloc(RTMEMPOOL hMemPool, void *pvOld, size_t cbNew) noexcept
{
    if (cbNew == 0)
    {
        RTMemPoolRelease(hMemPool, pvOld);
        return nullptr;
    }
    if (!pvOld)
        return RTMemPoolAlloc(hMemPool, cbNew);

    RTMEMPOOLINT *pNewPool = resolvePool(hMemPool);
    PoolEntry *pEntry = validEntry(pvOld);
    size_t cbBlock;
    if (   !pNewPool || !pEntry || !rt::mem::addSizes(sizeof(PoolEntry), cbNew, &cbBlock)
        || pEntry->refsOf().load() != 1)
        return nullptr;

    RTMEMPOOLINT *pOldPool = pEntry->pMemPool;
    // Unlinked before the resize, because a move would leave the neighbours and the pool head
    // pointing at the old address.
    unlinkEntry(pEntry);
    auto *pMoved = static_cast<PoolEntry *>(RTMemReallocTag(pEntry, cbBlock, RTMEM_TAG_HERE));
    if (!pMoved)
    {
        // A failed realloc leaves the old block intact, so it returns to its former pool, now as
        // the newest entry.
        linkEntry(pOldPool, pEntry);
        return nullptr;
    }
    linkEntry(pNewPool, pMoved);
    return pMoved + 1;
}

uint32_t RTMemPoolRetain(void *pv) noexcept
{
    PoolEntry *pEntry = validEntry(pv);
    if (!pEntry)
        return kNotAnEntry;
    // fetch_add gives the count before the change, so retaining a fresh block returns 2.
    return pEntry->refsOf().fetch_add(1) + 1;
}

uint32_t RTMemPoolRelease(RTMEMPOOL, void *pv) noexcept
{
    if (!pv)
        return 0;
    PoolEntry *pEntry = validEntry(pv);
    if (!pEntry || pEntry->refsOf().load() == 0)
        return kNotAnEntry;
    uint32_t const cRefs = pEntry->refsOf().fetch_sub(1) - 1;
    // Only the caller that takes the count from 1 to 0 gets here, so the block is unlinked and
    // freed once.
    if (cRefs == 0)
    {
        // An entry always goes back to the pool it belongs to, whatever handle was given.
        unlinkEntry(pEntry);
        pEntry->cRefs = kRefsFreedByRelease;
        RTMemFree(pEntry);
    }
    return cRefs;
}

uint32_t RTMemPoolFree(RTMEMPOOL hMemPool, void *pv) noexcept
{
    return RTMemPoolRelease(hMemPool, pv);
}

uint32_t RTMemPoolRefCount(void *pv) noexcept
{
    PoolEntry *pEntry = validEntry(pv);
    if (!pEntry)
        return kNotAnEntry;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return pEntry->refsOf().load();
}

// An unusable handle gives 0, the same as an empty pool.
uint32_t rtMemPoolEntryCount(RTMEMPOOL hMemPool) noexcept
{
    RTMEMPOOLINT *pPool = resolvePool(hMemPool);
    return pPool ? pPool->cEntries.load() : 0;
}
