// CRHashTable: 1047 fixed buckets of entries, newest first, and a pool of free key ranges.
#include "cr_error.h"
#include "cr_hash.h"
#include "cr_mem.h"
#include "cr_threads.h"

namespace {

constexpr unsigned int kNumBuckets = 1047;

struct CRHashNode
{
    unsigned int key;
    void *data;
    CRHashNode *next;
};

/** A run of free keys [min, max]; min == max + 1 is an empty range that is never chosen. */
struct CRHashIdRange
{
    unsigned int min;
    unsigned int max;
    CRHashIdRange *next;
    CRHashIdRange *prev;
};

struct CRHashIdPool
{
    CRHashIdRange *freeList; // ascending
};

unsigned int rangeSize(const CRHashIdRange *r)
{
    return r->max - r->min + 1;
}

CRHashIdRange *newRange(unsigned int min, unsigned int max)
{
    auto *r = static_cast<CRHashIdRange *>(crCalloc(sizeof(CRHashIdRange)));
    r->min = min;
    r->max = max;
    return r;
}

CRHashIdPool *newPool()
{
    auto *pool = static_cast<CRHashIdPool *>(crCalloc(sizeof(CRHashIdPool)));
    pool->freeList = newRange(1, 0xFFFFFFFFu);
    return pool;
}

void freePool(CRHashIdPool *pool)
{
    for (CRHashIdRange *r = pool->freeList; r;)
    {
        CRHashIdRange *next = r->next;
        crFree(r);
        r = next;
    }
    crFree(pool);
}

void unlinkRange(CRHashIdPool *pool, CRHashIdRange *r)
{
    if (r->prev)
        r->prev->next = r->next;
    else
        pool->freeList = r->next;
    if (r->next)
        r->next->prev = r->prev;
    crFree(r);
}

void insertAfter(CRHashIdRange *r, CRHashIdRange *n)
{
    n->prev = r;
    n->next = r->next;
    if (r->next)
        r->next->prev = n;
    r->next = n;
}

unsigned int poolAllocBlock(CRHashIdPool *pool, unsigned int count)
{
    CRASSERT(count > 0);
    for (CRHashIdRange *r = pool->freeList; r; r = r->next)
    {
        // An empty range has size 0 in unsigned arithmetic, so it is never chosen.
        if (rangeSize(r) < count)
            continue;
        unsigned int const first = r->min;
        if (rangeSize(r) == count)
            unlinkRange(pool, r);
        else
            r->min += count;
        return first;
    }
    crDebug("crHashIdPoolAllocBlock failed");
    return 0;
}

void poolMarkUsed(CRHashIdPool *pool, unsigned int key)
{
    for (CRHashIdRange *r = pool->freeList; r; r = r->next)
    {
        if (key < r->min || key > r->max)
            continue;
        if (key == r->min)
            r->min++;
        else if (key == r->max)
            r->max--;
        else
        {
            CRHashIdRange *n = newRange(key + 1, r->max);
            r->max = key - 1;
            insertAfter(r, n);
        }
        return;
    }
}

void mergeWithNext(CRHashIdPool *pool, CRHashIdRange *r)
{
    CRHashIdRange *s = r->next;
    if (s && r->max + 1 >= s->min)
    {
        s->min = r->min;
        unlinkRange(pool, r);
    }
}

void poolFreeBlock(CRHashIdPool *pool, unsigned int first, unsigned int count)
{
    // Key 0 is never free. Returning it would extend a range ending at 0xFFFFFFFF by one and
    // wrap its end to 0, emptying the whole pool.
    if (first == 0)
    {
        if (count <= 1)
            return;
        first = 1;
        count--;
    }
    CRHashIdRange *r = pool->freeList;
    if (!r)
        return; // an exhausted pool gets no keys back
    while (r->next && r->next->min < first)
        r = r->next;
    CRHashIdRange *s = r->next;

    if (!s && r->max == first)
        return;
    if (r->max + 1 == first)
    {
        r->max += count;
        mergeWithNext(pool, r);
        return;
    }
    if (s)
    {
        if (s->min - count == first)
        {
            s->min = first;
            mergeWithNext(pool, r);
            return;
        }
    }
    else if (r->min - count == first)
    {
        r->min = first;
        return;
    }

    if (first > r->max)
        insertAfter(r, newRange(first, first + count - 1));
    else if (r == pool->freeList && r->min > first)
    {
        CRHashIdRange *n = newRange(first, first + count - 1);
        n->next = r;
        r->prev = n;
        pool->freeList = n;
    }
    // Otherwise the block lies inside free keys already.
}

bool poolIsKeyFree(const CRHashIdPool *pool, unsigned int key)
{
    for (const CRHashIdRange *r = pool->freeList; r; r = r->next)
        if (r->min <= key && key <= r->max)
            return true;
    return false;
}

} // namespace

struct CRHashTable
{
    unsigned int numElements;
    CRHashNode *buckets[kNumBuckets];
    CRHashIdPool *idPool;
    CRMutex mutex;
};

namespace {

class TableLock
{
public:
    explicit TableLock(const CRHashTable *h)
        : m_pMutex(const_cast<CRMutex *>(&h->mutex))
    {
        crLockMutex(m_pMutex);
    }
    ~TableLock() { crUnlockMutex(m_pMutex); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

private:
    CRMutex *m_pMutex;
};

CRHashNode *findNode(const CRHashTable *h, unsigned int key)
{
    for (CRHashNode *n = h->buckets[key % kNumBuckets]; n; n = n->next)
        if (n->key == key)
            return n;
    return nullptr;
}

void addLocked(CRHashTable *h, CRHashNode *node)
{
    CRHashNode **ppHead = &h->buckets[node->key % kNumBuckets];
    node->next = *ppHead;
    *ppHead = node;
    h->numElements++;
    poolMarkUsed(h->idPool, node->key);
}

CRHashNode *newNode(unsigned int key, void *data)
{
    auto *node = static_cast<CRHashNode *>(crCalloc(sizeof(CRHashNode)));
    node->key = key;
    node->data = data;
    return node;
}

} // namespace

extern "C" CRHashTable *crAllocHashtable(void)
{
    auto *h = static_cast<CRHashTable *>(crCalloc(sizeof(CRHashTable)));
    h->idPool = newPool();
    crInitMutex(&h->mutex);
    return h;
}

extern "C" void crFreeHashtable(CRHashTable *hash, CRHashtableCallback deleteFunc)
{
    if (!hash)
        return;
    crLockMutex(&hash->mutex);
    for (CRHashNode *&head : hash->buckets)
    {
        for (CRHashNode *n = head; n;)
        {
            CRHashNode *next = n->next;
            if (deleteFunc && n->data)
                deleteFunc(n->data);
            crFree(n);
            n = next;
        }
        head = nullptr;
    }
    freePool(hash->idPool);
    crUnlockMutex(&hash->mutex);
    crFreeMutex(&hash->mutex);
    crFree(hash);
}

extern "C" void crHashtableLock(CRHashTable *h)
{
    crLockMutex(&h->mutex);
}

extern "C" void crHashtableUnlock(CRHashTable *h)
{
    crUnlockMutex(&h->mutex);
}

extern "C" unsigned int crHashtableAllocKeys(CRHashTable *h, unsigned int range)
{
    TableLock lock(h);
    return poolAllocBlock(h->idPool, range);
}

extern "C" void crHashtableAdd(CRHashTable *h, unsigned int key, void *data)
{
    CRHashNode *node = newNode(key, data);
    TableLock lock(h);
    addLocked(h, node);
}

extern "C" void crHashtableDelete(CRHashTable *h, unsigned int key, CRHashtableCallback deleteFunc)
{
    TableLock lock(h);
    CRHashNode **ppLink = &h->buckets[key % kNumBuckets];
    while (*ppLink && (*ppLink)->key != key)
        ppLink = &(*ppLink)->next;
    CRHashNode *node = *ppLink;
    if (!node)
        return;
    *ppLink = node->next;
    h->numElements--;
    if (deleteFunc && node->data)
        deleteFunc(node->data);
    crFree(node);
    poolFreeBlock(h->idPool, key, 1);
}

extern "C" void crHashtableDeleteBlock(CRHashTable *h, unsigned int key, unsigned int range, CRHashtableCallback deleteFunc)
{
    for (unsigned int i = 0; i < range; i++)
        crHashtableDelete(h, key + i, deleteFunc);
}

extern "C" void *crHashtableSearch(const CRHashTable *h, unsigned int key)
{
    TableLock lock(h);
    CRHashNode *node = findNode(h, key);
    return node ? node->data : nullptr;
}

extern "C" void crHashtableReplace(CRHashTable *h, unsigned int key, void *data, CRHashtableCallback deleteFunc)
{
    TableLock lock(h);
    if (CRHashNode *node = findNode(h, key))
    {
        if (deleteFunc && node->data)
            deleteFunc(node->data);
        node->data = data;
        return;
    }
    addLocked(h, newNode(key, data));
}

extern "C" unsigned int crHashtableNumElements(const CRHashTable *h)
{
    return h ? __atomic_load_n(&h->numElements, __ATOMIC_RELAXED) : 0;
}

extern "C" unsigned char crHashtableIsKeyUsed(const CRHashTable *h, unsigned int key)
{
    TableLock lock(h);
    return poolIsKeyFree(h->idPool, key) ? 0 : 1;
}

extern "C" unsigned char crHashtableGetDataKey(CRHashTable *pHash, void *pData, unsigned int *pKey)
{
    if (!pHash)
        return 0;
    TableLock lock(pHash);
    for (CRHashNode *head : pHash->buckets)
        for (CRHashNode *n = head; n; n = n->next)
            if (n->data == pData)
            {
                if (pKey)
                    *pKey = n->key;
                return 1;
            }
    return 0;
}

extern "C" void crHashtableWalk(CRHashTable *hash, CRHashtableWalkCallback walkFunc, void *userData)
{
    if (!hash)
        return;
    TableLock lock(hash);
    for (unsigned int i = 0; i < kNumBuckets; i++)
        for (CRHashNode *n = hash->buckets[i]; n;)
        {
            CRHashNode *next = n->next; // walkFunc may delete n
            if (walkFunc && n->data)
                walkFunc(n->key, n->data, userData);
            n = next;
        }
}
