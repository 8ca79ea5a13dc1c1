// The handle table: a hash map from handle to object under one short critical section (the
// object pool lock), held only for the map operation and the table's own reference.
#include <hgcm/hgcm-objects.h>

#include "hgcm-critsect.h"
#include "hgcm-internal-error.h"

#include <rt/critsect.h>
#include <rt/err.h>

#include <new>
#include <unordered_map>

namespace {

constexpr uint32_t kHgcmClientHandleStart = 0;
constexpr uint32_t kHgcmObjectHandleStart = UINT32_C(0x80000000);
/** The low 31 bits; a handle whose bits here are all zero is never valid. */
constexpr uint32_t kHgcmHandleIndexMask = UINT32_C(0x7FFFFFFF);

struct HgcmObjPool
{
    RTCRITSECTION Lock{};
    std::unordered_map<uint32_t, HGCMObject *> Map;
    std::atomic<uint32_t> u32ClientHandleCount{kHgcmClientHandleStart};
    std::atomic<uint32_t> u32NonClientHandleCount{kHgcmObjectHandleStart};
};
HgcmObjPool g_hgcmObjPool;

bool hgcmObjPoolReady() noexcept
{
    return g_hgcmObjPool.Lock.u32Magic == RTCRITSECT_MAGIC;
}

} // namespace

void HGCMObject::Dereference() noexcept
{
    int32_t const cRefs = refCnt.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRefs < 0)
    {
        hgcmInternalError({"refCnt >= 0", "HGCMObject::Dereference"});
        return;
    }
    if (cRefs == 0)
        delete this;
}

int hgcmObjInit() noexcept
{
    g_hgcmObjPool.u32ClientHandleCount = kHgcmClientHandleStart;
    g_hgcmObjPool.u32NonClientHandleCount = kHgcmObjectHandleStart;
    g_hgcmObjPool.Map.clear();
    return RTCritSectInit(&g_hgcmObjPool.Lock);
}

void hgcmObjUninit() noexcept
{
    if (!hgcmObjPoolReady())
        return;
    RTCritSectDelete(&g_hgcmObjPool.Lock);
    // Whatever is left is not freed: an object still referenced elsewhere must not go.
    g_hgcmObjPool.Map.clear();
}

/**
 * hgcmObjGenerateHandle (u32Handle 0) and hgcmObjAssignHandle. A generated handle comes from
 * the counter of the object's type; a value in use is skipped, and the range wraps to its start.
 */
uint32_t hgcmObjMakeHandle(HGCMObject *pObject, uint32_t u32Handle) noexcept
{
    if (!pObject || !hgcmObjPoolReady())
        return 0;
    int rc = hgcmCritSectEnter(&g_hgcmObjPool.Lock);
    if (RT_FAILURE(rc))
    {
        hgcmInternalError({"RT_SUCCESS(rc)", "hgcmObjMake"},
                          "MAIN::hgcmObjGenerateHandle: Failed to acquire object pool semaphore");
        return 0;
    }
    bool const fClient = pObject->Type() == HGCMOBJ_CLIENT;
    std::atomic<uint32_t> &Counter =
        fClient ? g_hgcmObjPool.u32ClientHandleCount : g_hgcmObjPool.u32NonClientHandleCount;
    uint32_t const u32Start = fClient ? kHgcmClientHandleStart : kHgcmObjectHandleStart;
    uint32_t const u32AtEntry = Counter.load();
    uint32_t u32Result = 0;
    for (;;)
    {
        uint32_t u32Key = u32Handle;
        if (!u32Key)
        {
            u32Key = ++Counter;
            if (u32Key == u32AtEntry)
            {
                hgcmInternalError({"u32Key != u32AtEntry", "hgcmObjMake"}, "every handle of the range is in use\n");
                break;
            }
            if (!(u32Key & kHgcmHandleIndexMask))
            {
                Counter = u32Start;
                u32Key = ++Counter;
            }
        }
        bool fInserted = false;
        try
        {
            fInserted = g_hgcmObjPool.Map.try_emplace(u32Key, pObject).second;
        }
        catch (const std::bad_alloc &)
        {
            break;
        }
        if (fInserted)
        {
            pObject->m_u32Handle.store(u32Key, std::memory_order_relaxed);
            pObject->Reference();
            u32Result = u32Key;
            break;
        }
        if (u32Handle)
            break;
    }
    RTCritSectLeave(&g_hgcmObjPool.Lock);
    return u32Result;
}

uint32_t hgcmObjGenerateHandle(HGCMObject *pObject) noexcept
{
    return hgcmObjMakeHandle(pObject, 0);
}

uint32_t hgcmObjAssignHandle(HGCMObject *pObject, uint32_t u32Handle) noexcept
{
    if (!(u32Handle & kHgcmHandleIndexMask))
        return 0;
    return hgcmObjMakeHandle(pObject, u32Handle);
}

void hgcmObjDeleteHandle(uint32_t u32Handle) noexcept
{
    if (!(u32Handle & kHgcmHandleIndexMask) || !hgcmObjPoolReady())
        return;
    int rc = hgcmCritSectEnter(&g_hgcmObjPool.Lock);
    if (RT_FAILURE(rc))
    {
        hgcmInternalError({"RT_SUCCESS(rc)", "hgcmObjDeleteHandle"},
                          "Failed to acquire object pool semaphore, rc = %Rrc", rc);
        return;
    }
    HGCMObject *pObject = nullptr;
    if (auto it = g_hgcmObjPool.Map.find(u32Handle); it != g_hgcmObjPool.Map.end())
    {
        pObject = it->second;
        g_hgcmObjPool.Map.erase(it);
    }
    RTCritSectLeave(&g_hgcmObjPool.Lock);
    // Outside the lock: the last reference runs the object's destructor.
    if (pObject)
        pObject->Dereference();
}

HGCMObject *hgcmObjReference(uint32_t u32Handle, HGCMOBJ_TYPE enmObjType) noexcept
{
    if (!(u32Handle & kHgcmHandleIndexMask) || !hgcmObjPoolReady())
        return nullptr;
    int rc = hgcmCritSectEnter(&g_hgcmObjPool.Lock);
    if (RT_FAILURE(rc))
    {
        hgcmInternalError({"RT_SUCCESS(rc)", "hgcmObjReference"},
                          "Failed to acquire object pool semaphore, rc = %Rrc", rc);
        return nullptr;
    }
    HGCMObject *pObject = nullptr;
    if (auto it = g_hgcmObjPool.Map.find(u32Handle); it != g_hgcmObjPool.Map.end() && it->second->Type() == enmObjType)
    {
        pObject = it->second;
        pObject->Reference();
    }
    RTCritSectLeave(&g_hgcmObjPool.Lock);
    return pObject;
}

void hgcmObjDereference(HGCMObject *pObject) noexcept
{
    if (!pObject)
    {
        hgcmInternalError({"pObject", "hgcmObjDereference"});
        return;
    }
    pObject->Dereference();
}

uint32_t hgcmObjQueryHandleCount() noexcept
{
    return g_hgcmObjPool.u32ClientHandleCount.load();
}

void hgcmObjSetHandleCount(uint32_t u32HandleCount) noexcept
{
    uint32_t u32Current = g_hgcmObjPool.u32ClientHandleCount.load();
    while (u32Current < u32HandleCount
           && !g_hgcmObjPool.u32ClientHandleCount.compare_exchange_weak(u32Current, u32HandleCount))
    {
    }
}
