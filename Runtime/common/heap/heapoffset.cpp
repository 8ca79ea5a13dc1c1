// The offset heap: the simple heap's design with every link a 32-bit offset from the anchor
// (0: none) and 16-byte headers, so the block may be mapped at any address without relocation.
// A misaligned candidate is not moved as in the simple heap: a new block is carved behind a
// minimal front part that stays free.
#include <rt/heap.h>

#include <rt/err.h>
#include <rt/types.h>

#include <cstring>

// Manages a caller's memory block as a heap whose blocks are chained in address order, with the
// free ones also on a second list in the same order. Allocation takes the first free block that
// fits and splits off the rest; freeing finds its list place by walking forward and merges with
// free neighbours. Block sizes follow from the distance to the next header, and the anchor's
// cbFree has to be adjusted with each change. Nothing here locks, so callers must serialize
// access.
struct RTHEAPOFFSETINTERNAL
{
    uint32_t u32Magic;
    uint32_t cbHeap;
    uint32_t cbFree;
    uint32_t offFreeHead;
    uint32_t offFreeTail;
    uint32_t au32Alignment[3];
};
static_assert(sizeof(RTHEAPOFFSETINTERNAL) == 32);

namespace {

// Sits directly before the user data. offSelf leads back to the anchor, which is how a block is
// freed without using the heap handle.
struct HeapOffsetBlock
{
    uint32_t offNext;
    uint32_t offPrev;
    uint32_t offSelf;
    uint32_t fFlags;
};
static_assert(sizeof(HeapOffsetBlock) == 16);

// The list fields lie over the first 12 bytes of the data area, so they exist only while the block
// is free. That is why a block has at least 16 data bytes.
struct HeapOffsetFree
{
    HeapOffsetBlock Core;
    uint32_t offNext;
    uint32_t offPrev;
    uint32_t cb;
};

constexpr uint32_t kHeapOffsetMagic = 0x19591031;
constexpr uint32_t kHeapOffsetBlockMagic = 0xABCDEF00;
// Kept in the low bit of fFlags, which the block magic leaves clear.
constexpr uint32_t kHeapOffsetFree = 1;
constexpr uint32_t kHeapOffsetAlign = 16;

// Offset 0 is the anchor itself and never a block, so it can stand for null.
template <typename T>
T *heapOffsetAt(RTHEAPOFFSETINTERNAL *pHeap, uint32_t off)
{
    return off ? reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(pHeap) + off) : nullptr;
}

uint32_t heapOffsetOf(RTHEAPOFFSETINTERNAL *pHeap, const void *pv)
{
    return pv ? uint32_t(static_cast<const uint8_t *>(pv) - reinterpret_cast<uint8_t *>(pHeap)) : 0;
}

RTHEAPOFFSETINTERNAL *heapOffsetHeapOf(HeapOffsetBlock *pBlock)
{
    return reinterpret_cast<RTHEAPOFFSETINTERNAL *>(reinterpret_cast<uint8_t *>(pBlock) - pBlock->offSelf);
}

// The last block has no successor and ends at cbHeap. A block at offset 32 followed by one at 112
// has 112 - 32 - 16 = 64 data bytes.
uint32_t heapOffsetSizeOf(RTHEAPOFFSETINTERNAL *pHeap, const HeapOffsetBlock *pBlock)
{
    uint32_t offEnd = pBlock->offNext ? pBlock->offNext : pHeap->cbHeap;
    return offEnd - pBlock->offSelf - uint32_t(sizeof(HeapOffsetBlock));
}

// Sets links only; the free flag, cb and the anchor's cbFree are left to the caller. pLeft and
// pRight must be the neighbours in address order, because freeing relies on a sorted list.
void heapOffsetLinkFree(RTHEAPOFFSETINTERNAL *pHeap, HeapOffsetFree *pFree, HeapOffsetFree *pLeft,
                        HeapOffsetFree *pRight)
{
    uint32_t off = pFree->Core.offSelf;
    pFree->offPrev = heapOffsetOf(pHeap, pLeft);
    pFree->offNext = heapOffsetOf(pHeap, pRight);
    if (pLeft)
        pLeft->offNext = off;
    else
        pHeap->offFreeHead = off;
    if (pRight)
        pRight->offPrev = off;
    else
        pHeap->offFreeTail = off;
}

void heapOffsetUnlinkFree(RTHEAPOFFSETINTERNAL *pHeap, HeapOffsetFree *pFree)
{
    if (auto *pPrev = heapOffsetAt<HeapOffsetFree>(pHeap, pFree->offPrev))
        pPrev->offNext = pFree->offNext;
    else
        pHeap->offFreeHead = pFree->offNext;
    if (auto *pNext = heapOffsetAt<HeapOffsetFree>(pHeap, pFree->offNext))
        pNext->offPrev = pFree->offPrev;
    else
        pHeap->offFreeTail = pFree->offPrev;
}

/** Makes a free block at offNew behind pBlock in address order and right behind pListLeft in the
 *  free list; its free size is computed from its neighbour. */
HeapOffsetFree *heapOffsetCarve(RTHEAPOFFSETINTERNAL *pHeap, HeapOffsetFree *pBlock, uint32_t offNew)
{
    // Only the address chain is updated here. The caller links the new block into the free list
    // and corrects pBlock's cb if it stays free.
    auto *pNew = heapOffsetAt<HeapOffsetFree>(pHeap, offNew);
    pNew->Core.offSelf = offNew;
    pNew->Core.fFlags = kHeapOffsetBlockMagic | kHeapOffsetFree;
    pNew->Core.offPrev = pBlock->Core.offSelf;
    pNew->Core.offNext = pBlock->Core.offNext;
    if (auto *pNext = heapOffsetAt<HeapOffsetBlock>(pHeap, pNew->Core.offNext))
        pNext->offPrev = offNew;
    pBlock->Core.offNext = offNew;
    // Must follow the setting of offNext, from which the size is computed.
    pNew->cb = heapOffsetSizeOf(pHeap, &pNew->Core);
    return pNew;
}

void *heapOffsetAlloc(RTHEAPOFFSET hHeap, size_t cbReq, size_t cbAlignment, bool fZero)
{
    RTHEAPOFFSETINTERNAL *pHeap = hHeap;
    if (!RT_VALID_PTR(pHeap) || pHeap->u32Magic != kHeapOffsetMagic)
        return nullptr;
    if (cbAlignment < kHeapOffsetAlign)
        cbAlignment = kHeapOffsetAlign;
    if (cbAlignment & (cbAlignment - 1))
        return nullptr;
    // Checked before the narrowing to 32 bits; since cbHeap is a multiple of 16, the rounding
    // below cannot wrap either.
    if (cbReq > pHeap->cbHeap)
        return nullptr;
    uint32_t cb = cbReq ? RT_ALIGN_T(uint32_t(cbReq), kHeapOffsetAlign) : kHeapOffsetAlign;

    // The list is in address order, so the lowest block that fits wins.
    for (auto *pFree = heapOffsetAt<HeapOffsetFree>(pHeap, pHeap->offFreeHead); pFree;
         pFree = heapOffsetAt<HeapOffsetFree>(pHeap, pFree->offNext))
    {
        if (pFree->cb < cb)
            continue;
        uintptr_t offAlign = reinterpret_cast<uintptr_t>(&pFree->Core + 1) & (cbAlignment - 1);
        if (offAlign)
        {
            // The front part keeps a header and 16 bytes; the new block's data lands aligned.
            uintptr_t uNewData = reinterpret_cast<uintptr_t>(&pFree->Core + 1) + 32;
            // With the anchor at 0x1000 the first data address is 0x1030. For alignment 64,
            // uNewData is 0x1050 and cbShift 48, so the new header goes to offset 112 and its data
            // to 0x1080.
            uint32_t cbShift = uint32_t((cbAlignment - (uNewData & (cbAlignment - 1))) & (cbAlignment - 1));
            // The new data starts cbShift + 32 bytes further on, and that loss must fit as well.
            // The 64-bit sum cannot wrap.
            if (pFree->cb < uint64_t(cbShift) + cb + 32)
                continue;
            uint32_t cbOld = pFree->cb;
            HeapOffsetFree *pNew = heapOffsetCarve(pHeap, pFree, pFree->Core.offSelf + 32 + cbShift);
            pFree->cb = heapOffsetSizeOf(pHeap, &pFree->Core);
            heapOffsetLinkFree(pHeap, pNew, pFree, heapOffsetAt<HeapOffsetFree>(pHeap, pFree->offNext));
            // The two parts together hold 16 bytes less than before, the price of the second
            // header.
            pHeap->cbFree = pHeap->cbFree - cbOld + pFree->cb + pNew->cb;
            pFree = pNew;
        }

        // A split needs room for a 16-byte header and 16 data bytes. With less left over, the
        // caller gets the whole block, which may be 16 bytes larger than asked.
        if (pFree->cb >= cb + 32)
        {
            uint32_t cbOld = pFree->cb;
            HeapOffsetFree *pNew = heapOffsetCarve(pHeap, pFree, pFree->Core.offSelf + 16 + cb);
            // The remainder takes over the list place of pFree, whose own links are still intact
            // because the new header lies at least 32 bytes behind it.
            heapOffsetLinkFree(pHeap, pNew, heapOffsetAt<HeapOffsetFree>(pHeap, pFree->offPrev),
                               heapOffsetAt<HeapOffsetFree>(pHeap, pFree->offNext));
            pHeap->cbFree = pHeap->cbFree - cbOld + pNew->cb;
        }
        else
        {
            heapOffsetUnlinkFree(pHeap, pFree);
            pHeap->cbFree -= pFree->cb;
        }
        pFree->Core.fFlags &= ~kHeapOffsetFree;
        void *pv = &pFree->Core + 1;
        if (fZero)
            memset(pv, 0, cb);
        return pv;
    }
    return nullptr;
}

} // namespace

int RTHeapOffsetInit(RTHEAPOFFSET *phHeap, void *pvMemory, size_t cbMemory) noexcept
{
    // Offsets are 32 bits wide, which bounds the size from above; the last test refuses a range
    // that wraps around the address space.
    if (cbMemory <= 4095 || uint64_t(cbMemory) >= 0xFFFFFFFFu
        || reinterpret_cast<uintptr_t>(pvMemory) + cbMemory < reinterpret_cast<uintptr_t>(pvMemory))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvMemory) || !RT_VALID_PTR(phHeap))
        return VERR_INVALID_POINTER;

    uintptr_t uStart = reinterpret_cast<uintptr_t>(pvMemory);
    // Up to 31 bytes are skipped to align the anchor. For 4096 bytes at 0x1008 the shift is 24,
    // cbHeap becomes 4064 and the first free block holds 4016.
    uintptr_t cbShift = RT_ALIGN_T(uStart, uintptr_t(32)) - uStart;
    uint32_t cbHeap = uint32_t(cbMemory - cbShift) & ~(kHeapOffsetAlign - 1);
    auto *pHeap = reinterpret_cast<RTHEAPOFFSETINTERNAL *>(uStart + cbShift);
    pHeap->u32Magic = kHeapOffsetMagic;
    pHeap->cbHeap = cbHeap;
    memset(pHeap->au32Alignment, 0xFF, sizeof(pHeap->au32Alignment));

    auto *pFree = heapOffsetAt<HeapOffsetFree>(pHeap, sizeof(RTHEAPOFFSETINTERNAL));
    pFree->Core.offNext = 0;
    pFree->Core.offPrev = 0;
    pFree->Core.offSelf = sizeof(RTHEAPOFFSETINTERNAL);
    pFree->Core.fFlags = kHeapOffsetBlockMagic | kHeapOffsetFree;
    pFree->offNext = 0;
    pFree->offPrev = 0;
    pFree->cb = cbHeap - uint32_t(sizeof(RTHEAPOFFSETINTERNAL) + sizeof(HeapOffsetBlock));
    pHeap->offFreeHead = pHeap->offFreeTail = pFree->Core.offSelf;
    pHeap->cbFree = pFree->cb;
    *phHeap = pHeap;
    return VINF_SUCCESS;
}

void *RTHeapOffsetAlloc(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) noexcept
{
    return heapOffsetAlloc(hHeap, cb, cbAlignment, false);
}

void *RTHeapOffsetAllocZ(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) noexcept
{
    return heapOffsetAlloc(hHeap, cb, cbAlignment, true);
}

// The handle is ignored; the heap is found through the block header, so pv must be a pointer this
// heap handed out.
void RTHeapOffsetFree(RTHEAPOFFSET, void *pv) noexcept
{
    if (!pv)
        return;
    auto *pFree = reinterpret_cast<HeapOffsetFree *>(static_cast<HeapOffsetBlock *>(pv) - 1);
    RTHEAPOFFSETINTERNAL *pHeap = heapOffsetHeapOf(&pFree->Core);

    auto *pAfter = heapOffsetAt<HeapOffsetBlock>(pHeap, pFree->Core.offNext);
    // Skips used blocks up to the next free one, so the cost grows with the run of used blocks
    // behind pv.
    while (pAfter && !(pAfter->fFlags & kHeapOffsetFree))
        pAfter = heapOffsetAt<HeapOffsetBlock>(pHeap, pAfter->offNext);
    auto *pRight = reinterpret_cast<HeapOffsetFree *>(pAfter);
    // With no free block behind, the old tail is the nearest free block in front.
    HeapOffsetFree *pLeft = pRight ? heapOffsetAt<HeapOffsetFree>(pHeap, pRight->offPrev)
                                   : heapOffsetAt<HeapOffsetFree>(pHeap, pHeap->offFreeTail);
    // This overwrites the start of the user's data with list links.
    heapOffsetLinkFree(pHeap, pFree, pLeft, pRight);
    pFree->Core.fFlags |= kHeapOffsetFree;
    uint32_t cbFreeBefore = 0;

    // Being neighbours on the free list is not enough to merge: the blocks must also touch in
    // address order. The right side goes first, so that a left merge then takes over the already
    // extended block.
    if (pRight && pFree->Core.offNext == pRight->Core.offSelf)
    {
        cbFreeBefore += pRight->cb;
        pFree->Core.offNext = pRight->Core.offNext;
        if (auto *pNext = heapOffsetAt<HeapOffsetBlock>(pHeap, pFree->Core.offNext))
            pNext->offPrev = pFree->Core.offSelf;
        heapOffsetUnlinkFree(pHeap, pRight);
    }
    if (pLeft && pFree->Core.offPrev == pLeft->Core.offSelf)
    {
        cbFreeBefore += pLeft->cb;
        pLeft->Core.offNext = pFree->Core.offNext;
        if (auto *pNext = heapOffsetAt<HeapOffsetBlock>(pHeap, pLeft->Core.offNext))
            pNext->offPrev = pLeft->Core.offSelf;
        heapOffsetUnlinkFree(pHeap, pFree);
        pFree = pLeft;
    }
    pFree->cb = heapOffsetSizeOf(pHeap, &pFree->Core);
    // Freeing 64 bytes between free blocks of 32 and 128 gives one of 256. cbFreeBefore is 160, so
    // cbFree rises by 96: the 64 bytes and two headers.
    pHeap->cbFree = pHeap->cbFree - cbFreeBefore + pFree->cb;
}

// Gives the block's real size, which can exceed the requested one through rounding and an unsplit
// rest.
size_t RTHeapOffsetSize(RTHEAPOFFSET, void *pv) noexcept
{
    if (!pv || !RT_VALID_PTR(pv) || reinterpret_cast<uintptr_t>(pv) & (kHeapOffsetAlign - 1))
        return 0;
    auto *pBlock = static_cast<HeapOffsetBlock *>(pv) - 1;
    return heapOffsetSizeOf(heapOffsetHeapOf(pBlock), pBlock);
}

size_t RTHeapOffsetGetHeapSize(RTHEAPOFFSET hHeap) noexcept
{
    return hHeap && RT_VALID_PTR(hHeap) ? hHeap->cbHeap : 0;
}

// This is the sum over the free blocks, so a single request of that size can still fail.
size_t RTHeapOffsetGetFreeSize(RTHEAPOFFSET hHeap) noexcept
{
    return hHeap && RT_VALID_PTR(hHeap) ? hHeap->cbFree : 0;
}

void RTHeapOffsetDump(RTHEAPOFFSET hHeap, PFNRTHEAPOFFSETPRINTF pfnPrintf) noexcept
{
    RTHEAPOFFSETINTERNAL *pHeap = hHeap;
    pfnPrintf("**** Dumping Heap %p - cbHeap=%x cbFree=%x ****\n", pHeap, pHeap->cbHeap, pHeap->cbFree);
    for (auto *pBlock = heapOffsetAt<HeapOffsetBlock>(pHeap, sizeof(RTHEAPOFFSETINTERNAL)); pBlock;
         pBlock = heapOffsetAt<HeapOffsetBlock>(pHeap, pBlock->offNext))
    {
        unsigned off = pBlock->offSelf - unsigned(sizeof(RTHEAPOFFSETINTERNAL));
        // Includes the 16-byte header, unlike the cb stored in a free block, so the two figures on
        // a FREE line differ by 16.
        unsigned cb = (pBlock->offNext ? pBlock->offNext : pHeap->cbHeap) - pBlock->offSelf;
        if (pBlock->fFlags & kHeapOffsetFree)
        {
            auto *pFree = reinterpret_cast<HeapOffsetFree *>(pBlock);
            pfnPrintf("%p  %06x FREE offNext=%06x offPrev=%06x fFlags=%#x cb=%#06x : cb=%#06x offNext=%06x offPrev=%06x\n",
                      pBlock, off, pBlock->offNext, pBlock->offPrev, pBlock->fFlags, cb, pFree->cb, pFree->offNext,
                      pFree->offPrev);
        }
        else
            pfnPrintf("%p  %06x USED offNext=%06x offPrev=%06x fFlags=%#x cb=%#06x\n", pBlock, off, pBlock->offNext,
                      pBlock->offPrev, pBlock->fFlags, cb);
    }
    pfnPrintf("**** Done dumping Heap %p ****\n", pHeap);
}
