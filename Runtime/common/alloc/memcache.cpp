// Object caches. The objects live in chunks carved at need; free objects sit in one of a fixed
// set of stores, each behind a spin lock of its own, and every thread allocates from and frees
// to the store its index picks, so threads rarely meet on a lock. A thread whose store is empty
// takes half of another store's objects before it carves a new chunk. A store entry is the
// object's address with bit 0 set once the object was constructed: objects are at least 8-byte
// aligned inside the cache, and the cache keeps no word inside a free object.
#include <rt/err.h>
#include <rt/asm.h>
#include <rt/memcache.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t RTMEMCACHE_MAGIC = UINT32_C(0x19230108);
constexpr size_t kcStores = 64;
constexpr size_t kcbChunk = 64 * 1024;
constexpr uintptr_t kfConstructed = 1;

std::atomic<uint32_t> g_iNextStore{0};
thread_local uint32_t t_iStore = UINT32_MAX;

size_t storeIndex() noexcept
{
    if (t_iStore == UINT32_MAX)
        t_iStore = g_iNextStore.fetch_add(1, std::memory_order_relaxed);
    return t_iStore % kcStores;
}

class SpinLock
{
public:
    void lock() noexcept
    {
        for (unsigned cSpins = 0; m_fLocked.exchange(true, std::memory_order_acquire);)
            while (m_fLocked.load(std::memory_order_relaxed))
                if (++cSpins % 64 == 0)
                    std::this_thread::yield();
                else
                    ASMNopPause();
    }
    bool try_lock() noexcept { return !m_fLocked.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { m_fLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_fLocked{false};
};

struct alignas(64) Store
{
    SpinLock Lock;
    std::atomic<size_t> cFree{0};   ///< a hint for the threads that look for objects to take
    std::vector<uintptr_t> Free;
};

} // namespace

struct RTMEMCACHEINT
{
    uint32_t u32Magic = RTMEMCACHE_MAGIC;
    uint32_t cMaxObjects = UINT32_MAX;
    size_t cbObject = 0;
    size_t cbStride = 0;
    size_t cbAlignment = 0;
    PFNMEMCACHECTOR pfnCtor = nullptr;
    PFNMEMCACHEDTOR pfnDtor = nullptr;
    void *pvUser = nullptr;
    std::atomic<uint32_t> cInUse{0};   ///< counted only when there is a limit
    std::mutex GrowLock;
    uint32_t cCreated = 0;             ///< objects carved so far, under GrowLock
    std::vector<void *> Chunks;        ///< under GrowLock
    Store aStores[kcStores];

    bool limited() const noexcept { return cMaxObjects != UINT32_MAX; }
};

namespace {

bool isValid(RTMEMCACHE hMemCache) noexcept
{
    return hMemCache && hMemCache->u32Magic == RTMEMCACHE_MAGIC;
}

/** Moves half of another store's objects (at least one) into pStore. */
bool takeFromOthers(RTMEMCACHE pThis, Store *pStore, bool fWait) noexcept
{
    for (Store &Other : pThis->aStores)
    {
        if (&Other == pStore || Other.cFree.load(std::memory_order_relaxed) == 0)
            continue;
        if (fWait)
            Other.Lock.lock();
        else if (!Other.Lock.try_lock())
            continue;
        size_t const cTake = (Other.Free.size() + 1) / 2;
        std::vector<uintptr_t> Taken(Other.Free.end() - static_cast<ptrdiff_t>(cTake), Other.Free.end());
        Other.Free.resize(Other.Free.size() - cTake);
        Other.cFree.store(Other.Free.size(), std::memory_order_relaxed);
        Other.Lock.unlock();
        if (cTake == 0)
            continue;
        std::lock_guard Guard(pStore->Lock);
        pStore->Free.insert(pStore->Free.end(), Taken.begin(), Taken.end());
        pStore->cFree.store(pStore->Free.size(), std::memory_order_relaxed);
        return true;
    }
    return false;
}

/** Carves a new chunk into pStore; false at the limit or when out of memory. */
bool carveChunk(RTMEMCACHE pThis, Store *pStore) noexcept
{
    std::lock_guard Grow(pThis->GrowLock);
    uint64_t cObjects = std::max<size_t>(1, kcbChunk / pThis->cbStride);
    if (pThis->limited())
        cObjects = std::min<uint64_t>(cObjects, pThis->cMaxObjects - pThis->cCreated);
    if (cObjects == 0)
        return false;
    size_t const cbChunk = (static_cast<size_t>(cObjects) * pThis->cbStride + pThis->cbAlignment - 1)
                         & ~(pThis->cbAlignment - 1);
    void *pvChunk = std::aligned_alloc(pThis->cbAlignment, cbChunk);
    if (!pvChunk)
        return false;
    try
    {
        pThis->Chunks.push_back(pvChunk);
        std::lock_guard Guard(pStore->Lock);
        auto const pbChunk = reinterpret_cast<uintptr_t>(pvChunk);
        for (uint64_t i = cObjects; i-- > 0;)
            pStore->Free.push_back(pbChunk + i * pThis->cbStride);
        pStore->cFree.store(pStore->Free.size(), std::memory_order_relaxed);
    }
    catch (const std::bad_alloc &)
    {
        if (!pThis->Chunks.empty() && pThis->Chunks.back() == pvChunk)
            pThis->Chunks.pop_back();
        std::free(pvChunk);
        return false;
    }
    pThis->cCreated += static_cast<uint32_t>(cObjects);
    return true;
}

/** Pops an entry of the calling thread's store, filling it first when it is empty; 0 when none. */
uintptr_t popObject(RTMEMCACHE pThis) noexcept
{
    Store *pStore = &pThis->aStores[storeIndex()];
    for (unsigned cRounds = 0;; cRounds++)
    {
        {
            std::lock_guard Guard(pStore->Lock);
            if (!pStore->Free.empty())
            {
                uintptr_t const uEntry = pStore->Free.back();
                pStore->Free.pop_back();
                pStore->cFree.store(pStore->Free.size(), std::memory_order_relaxed);
                return uEntry;
            }
        }
        if (takeFromOthers(pThis, pStore, cRounds > 0))
            continue;
        if (carveChunk(pThis, pStore))
            continue;
        // With a limit the caller holds a reservation, so a free object exists; another thread
        // may be moving it between stores right now.
        if (!pThis->limited() || cRounds > 1000)
            return 0;
        std::this_thread::yield();
    }
}

void pushObject(RTMEMCACHE pThis, uintptr_t uEntry) noexcept
{
    Store *pStore = &pThis->aStores[storeIndex()];
    std::lock_guard Guard(pStore->Lock);
    try
    {
        pStore->Free.push_back(uEntry);
    }
    catch (const std::bad_alloc &)
    {
        // The vector could not grow: the object is lost to the cache until it is destroyed.
    }
    pStore->cFree.store(pStore->Free.size(), std::memory_order_relaxed);
}

} // namespace

int RTMemCacheCreate(PRTMEMCACHE phMemCache, size_t cbObject, size_t cbAlignment, uint32_t cMaxObjects,
                     PFNMEMCACHECTOR pfnCtor, PFNMEMCACHEDTOR pfnDtor, void *pvUser, uint32_t fFlags) noexcept
{
    if (!phMemCache)
        return VERR_INVALID_POINTER;
    if (cbObject == 0 || cbObject > kcbChunk || fFlags != 0 || cMaxObjects == 0)
        return VERR_INVALID_PARAMETER;
    if (cbAlignment == 0)
    {
        cbAlignment = 8;
        while (cbAlignment < 16 && cbAlignment < cbObject)
            cbAlignment <<= 1;
    }
    else if ((cbAlignment & (cbAlignment - 1)) != 0 || cbAlignment > 4096)
        return VERR_INVALID_PARAMETER;
    cbAlignment = std::max<size_t>(cbAlignment, 8);

    auto *pThis = new (std::nothrow) RTMEMCACHEINT;
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->cMaxObjects = cMaxObjects;
    pThis->cbObject = cbObject;
    pThis->cbAlignment = cbAlignment;
    pThis->cbStride = (cbObject + cbAlignment - 1) & ~(cbAlignment - 1);
    pThis->pfnCtor = pfnCtor;
    pThis->pfnDtor = pfnDtor;
    pThis->pvUser = pvUser;
    *phMemCache = pThis;
    return VINF_SUCCESS;
}

int RTMemCacheDestroy(RTMEMCACHE hMemCache) noexcept
{
    if (!hMemCache)
        return VINF_SUCCESS;
    if (!isValid(hMemCache))
        return VERR_INVALID_HANDLE;
    hMemCache->u32Magic = ~RTMEMCACHE_MAGIC;
    for (Store &S : hMemCache->aStores)
        for (uintptr_t uEntry : S.Free)
            if ((uEntry & kfConstructed) && hMemCache->pfnDtor)
                hMemCache->pfnDtor(hMemCache, reinterpret_cast<void *>(uEntry & ~kfConstructed), hMemCache->pvUser);
    for (void *pvChunk : hMemCache->Chunks)
        std::free(pvChunk);
    delete hMemCache;
    return VINF_SUCCESS;
}

int RTMemCacheAllocEx(RTMEMCACHE hMemCache, void **ppvObj) noexcept
{
    if (!isValid(hMemCache))
        return VERR_INVALID_HANDLE;
    if (!ppvObj)
        return VERR_INVALID_POINTER;
    RTMEMCACHE const pThis = hMemCache;
    if (pThis->limited()
        && pThis->cInUse.fetch_add(1, std::memory_order_acq_rel) >= pThis->cMaxObjects)
    {
        pThis->cInUse.fetch_sub(1, std::memory_order_relaxed);
        return VERR_MEM_CACHE_MAX_SIZE;
    }
    uintptr_t const uEntry = popObject(pThis);
    if (!uEntry)
    {
        if (pThis->limited())
            pThis->cInUse.fetch_sub(1, std::memory_order_relaxed);
        return VERR_NO_MEMORY;
    }
    void *pvObj = reinterpret_cast<void *>(uEntry & ~kfConstructed);
    if (!(uEntry & kfConstructed) && pThis->pfnCtor)
    {
        std::memset(pvObj, 0, pThis->cbObject);
        int const rc = pThis->pfnCtor(pThis, pvObj, pThis->pvUser);
        if (RT_FAILURE(rc))
        {
            pushObject(pThis, uEntry & ~kfConstructed);
            if (pThis->limited())
                pThis->cInUse.fetch_sub(1, std::memory_order_relaxed);
            return rc;
        }
    }
    else if (!(uEntry & kfConstructed))
        std::memset(pvObj, 0, pThis->cbObject);
    *ppvObj = pvObj;
    return VINF_SUCCESS;
}

void *RTMemCacheAlloc(RTMEMCACHE hMemCache) noexcept
{
    void *pvObj = nullptr;
    return RT_SUCCESS(RTMemCacheAllocEx(hMemCache, &pvObj)) ? pvObj : nullptr;
}

void RTMemCacheFree(RTMEMCACHE hMemCache, void *pvObj) noexcept
{
    if (!pvObj || !isValid(hMemCache))
        return;
    pushObject(hMemCache, reinterpret_cast<uintptr_t>(pvObj) | kfConstructed);
    if (hMemCache->limited())
        hMemCache->cInUse.fetch_sub(1, std::memory_order_relaxed);
}
