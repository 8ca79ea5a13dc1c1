// The physical-memory heap: chunks of contiguous memory below 4 GiB, 64 KiB or whole multiples
// of it, carved into blocks that lie back to back. Best fit with an exact-size shortcut over one
// free list; a freed block merges with the free block after it, never with the one before; one
// empty chunk is kept so that short-lived requests do not return memory to the kernel and ask
// for it again. Block sizes are rounded up to the block header's alignment: a 36-byte request
// would otherwise leave the next block's header (pointers) on a 4-byte boundary.
#include <qugl/QuglPhysHeap.h>

#include "QuglInternal.h"

#include <rt/err.h>
#include <rt/r0/memobj.h>

#include <cstring>

namespace {

constexpr uint32_t kcbQuglChunkHdr = sizeof(QuglPhysHeapChunk);
constexpr uint32_t kcbQuglBlockHdr = sizeof(QuglPhysHeapBlock);

QuglPhysHeapBlock *quglPhysHeapBlockOf(const void *pv) noexcept
{
    return reinterpret_cast<QuglPhysHeapBlock *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(pv)) - kcbQuglBlockHdr);
}

void *quglPhysHeapDataOf(QuglPhysHeapBlock *pBlock) noexcept
{
    return reinterpret_cast<uint8_t *>(pBlock) + kcbQuglBlockHdr;
}

/** The block that follows in memory; the chunk's end when pBlock is its last. */
QuglPhysHeapBlock *quglPhysHeapNextInChunk(QuglPhysHeapBlock *pBlock) noexcept
{
    return reinterpret_cast<QuglPhysHeapBlock *>(reinterpret_cast<uint8_t *>(pBlock) + kcbQuglBlockHdr
                                                 + pBlock->cbDataSize);
}

uint8_t *quglPhysHeapChunkEnd(QuglPhysHeapChunk *pChunk) noexcept
{
    return reinterpret_cast<uint8_t *>(pChunk) + pChunk->cbSize;
}

void quglPhysHeapInitBlock(QuglPhysHeapBlock *pBlock, QuglPhysHeapChunk *pChunk, uint32_t cbData) noexcept
{
    pBlock->u32Signature = QUGL_PH_BLOCK_SIGNATURE;
    pBlock->cbDataSize = cbData;
    pBlock->fu32Flags = 0;
    pBlock->pNext = nullptr;
    pBlock->pPrev = nullptr;
    pBlock->pChunk = pChunk;
}

/** The list a block is on: the allocated or the free one. */
QuglPhysHeapBlock *&quglPhysHeapListOf(const QuglPhysHeapBlock *pBlock) noexcept
{
    return pBlock->fu32Flags & QUGL_PH_BLOCK_F_ALLOCATED ? g_quglData.pAllocBlocksHead : g_quglData.pFreeBlocksHead;
}

void quglPhysHeapInsertBlock(QuglPhysHeapBlock *&pHead, QuglPhysHeapBlock *pBlock) noexcept
{
    pBlock->pPrev = nullptr;
    pBlock->pNext = pHead;
    if (pHead)
        pHead->pPrev = pBlock;
    pHead = pBlock;
}

void quglPhysHeapInsertBlockAfter(QuglPhysHeapBlock *pAfter, QuglPhysHeapBlock *pBlock) noexcept
{
    pBlock->pPrev = pAfter;
    pBlock->pNext = pAfter->pNext;
    if (pAfter->pNext)
        pAfter->pNext->pPrev = pBlock;
    pAfter->pNext = pBlock;
}

void quglPhysHeapExcludeBlock(QuglPhysHeapBlock *&pHead, QuglPhysHeapBlock *pBlock) noexcept
{
    if (pBlock->pNext)
        pBlock->pNext->pPrev = pBlock->pPrev;
    if (pBlock->pPrev)
        pBlock->pPrev->pNext = pBlock->pNext;
    else
        pHead = pBlock->pNext;
    pBlock->pNext = nullptr;
    pBlock->pPrev = nullptr;
}

/** A new chunk for a block of cbData bytes, linked in, its remainder one free block; null when
 *  the kernel has no such memory or the chunk's size would not fit its size field. */
QuglPhysHeapBlock *quglPhysHeapChunkAlloc(uint32_t cbData) noexcept
{
    uint64_t const cbChunk = (uint64_t(cbData) + kcbQuglChunkHdr + kcbQuglBlockHdr + QUGL_PH_CHUNK_GRANULARITY - 1)
                           & ~uint64_t(QUGL_PH_CHUNK_GRANULARITY - 1);
    RTHCPHYS Phys = 0;
    void *pv = cbChunk <= UINT32_MAX ? RTMemContAlloc(&Phys, size_t(cbChunk)) : nullptr;
    if (!pv)
    {
        quglLogRel("quglPhysHeapChunkAlloc: failed to alloc %llu contiguous bytes.\n", static_cast<unsigned long long>(cbChunk));
        return nullptr;
    }
    auto *pChunk = static_cast<QuglPhysHeapChunk *>(pv);
    pChunk->u32Signature = QUGL_PH_CHUNK_SIGNATURE;
    pChunk->cbSize = uint32_t(cbChunk);
    pChunk->physAddr = Phys;
    pChunk->cAllocatedBlocks = 0;
    pChunk->pPrev = nullptr;
    pChunk->pNext = g_quglData.pChunkHead;
    if (g_quglData.pChunkHead)
        g_quglData.pChunkHead->pPrev = pChunk;
    g_quglData.pChunkHead = pChunk;

    auto *pBlock = reinterpret_cast<QuglPhysHeapBlock *>(static_cast<uint8_t *>(pv) + kcbQuglChunkHdr);
    quglPhysHeapInitBlock(pBlock, pChunk, uint32_t(cbChunk) - kcbQuglChunkHdr - kcbQuglBlockHdr);
    quglPhysHeapInsertBlock(g_quglData.pFreeBlocksHead, pBlock);
    return pBlock;
}

/** Takes every block of the chunk off its list, unlinks the chunk and gives its memory back. */
void quglPhysHeapChunkFree(QuglPhysHeapChunk *pChunk) noexcept
{
    uint8_t *const pbEnd = quglPhysHeapChunkEnd(pChunk);
    auto *pBlock = reinterpret_cast<QuglPhysHeapBlock *>(reinterpret_cast<uint8_t *>(pChunk) + kcbQuglChunkHdr);
    while (reinterpret_cast<uint8_t *>(pBlock) < pbEnd)
    {
        QuglPhysHeapBlock *pNext = quglPhysHeapNextInChunk(pBlock);
        quglPhysHeapExcludeBlock(quglPhysHeapListOf(pBlock), pBlock);
        pBlock = pNext;
    }
    if (pChunk->pNext)
        pChunk->pNext->pPrev = pChunk->pPrev;
    if (pChunk->pPrev)
        pChunk->pPrev->pNext = pChunk->pNext;
    else
        g_quglData.pChunkHead = pChunk->pNext;
    RTMemContFree(pChunk, pChunk->cbSize);
}

/** Holds the heap's mutex for a scope; a mutex that cannot be taken leaves it not held. */
class QuglPhysHeapLock
{
public:
    QuglPhysHeapLock() noexcept : m_fHeld(RT_SUCCESS(RTSemFastMutexRequest(g_quglData.mutexHeap))) {}
    ~QuglPhysHeapLock()
    {
        if (m_fHeld)
            RTSemFastMutexRelease(g_quglData.mutexHeap);
    }
    QuglPhysHeapLock(const QuglPhysHeapLock &) = delete;
    QuglPhysHeapLock &operator=(const QuglPhysHeapLock &) = delete;
    bool Held() const noexcept { return m_fHeld; }

private:
    bool const m_fHeld;
};

} // namespace

int QuglPhysHeapInit() noexcept
{
    if (!quglPhysHeapChunkAlloc(0))
        return VERR_NO_MEMORY;
    // Without a mutex every allocation later fails: that is how the failure shows.
    RTSemFastMutexCreate(&g_quglData.mutexHeap);
    return VINF_SUCCESS;
}

void *QuglPhysHeapAlloc(uint32_t cb) noexcept
{
    QuglPhysHeapLock lock;
    if (!lock.Held())
        return nullptr;
    uint64_t const cbAligned = (uint64_t(cb) + QUGL_PH_BLOCK_ALIGNMENT - 1) & ~uint64_t(QUGL_PH_BLOCK_ALIGNMENT - 1);
    if (cbAligned > UINT32_MAX)
        return nullptr;
    uint32_t const cbData = uint32_t(cbAligned);

    QuglPhysHeapBlock *pBlock = nullptr;
    for (QuglPhysHeapBlock *p = g_quglData.pFreeBlocksHead; p; p = p->pNext)
    {
        if (p->cbDataSize == cbData)
        {
            pBlock = p;
            break;
        }
        if (p->cbDataSize > cbData && (!pBlock || p->cbDataSize < pBlock->cbDataSize))
            pBlock = p;
    }
    if (!pBlock)
        pBlock = quglPhysHeapChunkAlloc(cbData);
    if (!pBlock)
        return nullptr;

    // Split only what leaves room for more than another block of the same size.
    if (uint64_t(pBlock->cbDataSize) > 2 * uint64_t(cbData) + 2 * kcbQuglBlockHdr)
    {
        auto *pRest = reinterpret_cast<QuglPhysHeapBlock *>(static_cast<uint8_t *>(quglPhysHeapDataOf(pBlock)) + cbData);
        quglPhysHeapInitBlock(pRest, pBlock->pChunk, pBlock->cbDataSize - cbData - kcbQuglBlockHdr);
        quglPhysHeapInsertBlockAfter(pBlock, pRest);
        pBlock->cbDataSize = cbData;
    }
    quglPhysHeapExcludeBlock(g_quglData.pFreeBlocksHead, pBlock);
    pBlock->fu32Flags |= QUGL_PH_BLOCK_F_ALLOCATED;
    quglPhysHeapInsertBlock(g_quglData.pAllocBlocksHead, pBlock);
    pBlock->pChunk->cAllocatedBlocks++;
    return quglPhysHeapDataOf(pBlock);
}

void QuglPhysHeapFree(void *pv) noexcept
{
    if (!pv)
        return;
    QuglPhysHeapLock lock;
    if (!lock.Held())
        return;
    QuglPhysHeapBlock *pBlock = quglPhysHeapBlockOf(pv);
    QuglPhysHeapChunk *pChunk = pBlock->pChunk;
    // Requests carry what the host hands the guest (credentials among them): nothing of a freed
    // one stays readable in the kept chunks. The block stays reachable, so the clearing stays.
    memset(pv, 0, pBlock->cbDataSize);
    quglPhysHeapExcludeBlock(g_quglData.pAllocBlocksHead, pBlock);
    pBlock->fu32Flags &= ~QUGL_PH_BLOCK_F_ALLOCATED;
    quglPhysHeapInsertBlock(g_quglData.pFreeBlocksHead, pBlock);
    pChunk->cAllocatedBlocks--;

    QuglPhysHeapBlock *pNext = quglPhysHeapNextInChunk(pBlock);
    if (reinterpret_cast<uint8_t *>(pNext) < quglPhysHeapChunkEnd(pChunk) && !(pNext->fu32Flags & QUGL_PH_BLOCK_F_ALLOCATED))
    {
        pBlock->cbDataSize += pNext->cbDataSize + kcbQuglBlockHdr;
        quglPhysHeapExcludeBlock(g_quglData.pFreeBlocksHead, pNext);
    }

    if (pChunk->cAllocatedBlocks == 0)
    {
        unsigned cEmpty = 0;
        for (QuglPhysHeapChunk *p = g_quglData.pChunkHead; p; p = p->pNext)
            if (p->cAllocatedBlocks == 0)
                cEmpty++;
        if (cEmpty > 1)
            quglPhysHeapChunkFree(pChunk);
    }
}

uint64_t QuglPhysHeapGetPhysAddr(const void *pv) noexcept
{
    if (!pv)
        return 0;
    QuglPhysHeapBlock *pBlock = quglPhysHeapBlockOf(pv);
    if (!(pBlock->fu32Flags & QUGL_PH_BLOCK_F_ALLOCATED))
        return 0;
    QuglPhysHeapChunk *pChunk = pBlock->pChunk;
    return pChunk->physAddr + uint64_t(static_cast<const uint8_t *>(pv) - reinterpret_cast<uint8_t *>(pChunk));
}

void QuglPhysHeapTerminate() noexcept
{
    while (g_quglData.pChunkHead)
        quglPhysHeapChunkFree(g_quglData.pChunkHead);
    RTSemFastMutexDestroy(g_quglData.mutexHeap);
    g_quglData.mutexHeap = NIL_RTSEMFASTMUTEX;
}
