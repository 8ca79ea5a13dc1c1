// CRBufferPool: spare buffers, newest first, handed out by exact or smallest larger size.
#include "cr_bufpool.h"
#include "cr_error.h"
#include "cr_mem.h"

namespace {

struct PoolEntry
{
    void *address;
    unsigned int size;
    PoolEntry *next;
};

} // namespace

struct CRBufferPool
{
    int maxBuffers;
    int numBuffers;
    PoolEntry *head;
};

namespace {

/** Releases every entry, handing its buffer to pfnDelete; the count is kept. */
void releaseEntries(CRBufferPool *pool, void (*pfnDelete)(void *))
{
    for (PoolEntry *e = pool->head; e;)
    {
        PoolEntry *next = e->next;
        pfnDelete(e->address);
        crFree(e);
        e = next;
    }
    pool->head = nullptr;
}

} // namespace

extern "C" CRBufferPool *crBufferPoolInit(int maxBuffers)
{
    auto *pool = static_cast<CRBufferPool *>(crCalloc(sizeof(CRBufferPool)));
    pool->maxBuffers = maxBuffers;
    return pool;
}

extern "C" void crBufferPoolFree(CRBufferPool *pool)
{
    releaseEntries(pool, crFree);
}

extern "C" void crBufferPoolCallbackFree(CRBufferPool *pool, void (*pfnDelete)(void *))
{
    CRASSERT(pfnDelete);
    releaseEntries(pool, pfnDelete);
}

extern "C" void crBufferPoolPush(CRBufferPool *pool, void *buf, unsigned int bytes)
{
    auto *e = static_cast<PoolEntry *>(crAlloc(sizeof(PoolEntry)));
    e->address = buf;
    e->size = bytes;
    e->next = pool->head;
    pool->head = e;
    pool->numBuffers++;
}

extern "C" void *crBufferPoolPop(CRBufferPool *pool, unsigned int bytes)
{
    if (pool->numBuffers <= 0)
        return nullptr;
    PoolEntry **ppTake = nullptr;
    unsigned int smallest = 0;
    int i = 0;
    for (PoolEntry **pp = &pool->head; *pp && i < pool->numBuffers; pp = &(*pp)->next, i++)
    {
        unsigned int const size = (*pp)->size;
        if (size == bytes)
        {
            ppTake = pp;
            smallest = size;
            break;
        }
        if (size > bytes && (!ppTake || size < smallest))
        {
            ppTake = pp;
            smallest = size;
        }
    }
    if (!ppTake)
        return nullptr;
    PoolEntry *b = *ppTake;
    CRASSERT(b->size == smallest);
    CRASSERT(b->size >= bytes);
    *ppTake = b->next;
    void *pv = b->address;
    crFree(b);
    pool->numBuffers--;
    CRASSERT(pool->numBuffers >= 0);
    return pv;
}

extern "C" int crBufferPoolGetNumBuffers(CRBufferPool *pool)
{
    return pool ? pool->numBuffers : 0;
}

extern "C" int crBufferPoolGetMaxBuffers(CRBufferPool *pool)
{
    return pool ? pool->maxBuffers : 0;
}
