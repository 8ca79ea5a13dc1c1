// The simple heap: an anchor at the start of the caller's block, then blocks in address order,
// each with a 32-byte header; the free ones are also on a free list. Links are plain pointers,
// so a block that moves needs RTHeapSimpleRelocate. The layout is the same in both word sizes
// (every field takes 8 bytes), so a 32-bit and a 64-bit driver see one heap alike.
#include <rt/heap.h>

#include <rt/err.h>
#include <rt/types.h>

#include <cstring>
#include <type_traits>

// Runs a first-fit heap inside memory the caller provides. Blocks form a chain in address order
// that covers the heap, and the free ones are linked a second time, also by address. Allocation
// may shift a free block forward for alignment and splits off what is left; freeing relinks the
// block and merges it with touching free neighbours. A block's size is the distance to the next
// one, so changing the chain changes sizes, and cbFree in the anchor must follow. There is no
// locking: callers must serialize access.
struct RTHEAPSIMPLEBLOCK;
struct RTHEAPSIMPLEFREE;

// Lies at the start of the aligned memory, with the first block right behind it. pvEnd bounds the
// last block, which has no successor to measure against.
struct RTHEAPSIMPLEINTERNAL
{
    alignas(8) uintptr_t uMagic;
    alignas(8) size_t cbHeap;
    alignas(8) void *pvEnd;
    alignas(8) size_t cbFree;
    alignas(8) RTHEAPSIMPLEFREE *pFreeHead;
    alignas(8) RTHEAPSIMPLEFREE *pFreeTail;
    alignas(8) uint64_t au64Alignment[2];
};
// A multiple of 32, so the first block header keeps the anchor's alignment.
static_assert(sizeof(RTHEAPSIMPLEINTERNAL) == 64);

// Precedes the data of every block. The pHeap link lets a block be freed or measured from its data
// pointer alone.
struct RTHEAPSIMPLEBLOCK
{
    alignas(8) RTHEAPSIMPLEBLOCK *pNext;
    alignas(8) RTHEAPSIMPLEBLOCK *pPrev;
    alignas(8) RTHEAPSIMPLEINTERNAL *pHeap;
    alignas(8) uintptr_t fFlags;
};
static_assert(sizeof(RTHEAPSIMPLEBLOCK) == 32);

// The members after Core occupy the first 24 data bytes and are valid only while the free flag is
// set; the smallest data size of 32 leaves room for them.
struct RTHEAPSIMPLEFREE
{
    RTHEAPSIMPLEBLOCK Core;
    alignas(8) RTHEAPSIMPLEFREE *pNext;
    alignas(8) RTHEAPSIMPLEFREE *pPrev;
    alignas(8) size_t cb;
};
static_assert(sizeof(RTHEAPSIMPLEFREE) == 56);

namespace {

constexpr uintptr_t kHeapSimpleMagic = 0x19590105;
constexpr uintptr_t kHeapSimpleBlockMagic = 0xABCDEF00;
constexpr uintptr_t kHeapSimpleFree = 1;
// Equal to the header size, so a header on a 32-byte boundary puts the data on one too.
constexpr size_t kHeapSimpleAlign = 32;

bool heapSimpleIsFree(const RTHEAPSIMPLEBLOCK *pBlock)
{
    return pBlock->fFlags & kHeapSimpleFree;
}

uint8_t *heapSimpleEndOf(RTHEAPSIMPLEBLOCK *pBlock)
{
    return pBlock->pNext ? reinterpret_cast<uint8_t *>(pBlock->pNext) : static_cast<uint8_t *>(pBlock->pHeap->pvEnd);
}

/** Bytes from the end of the header to the next block or the heap's end. */
size_t heapSimpleSizeOf(RTHEAPSIMPLEBLOCK *pBlock)
{
    return size_t(heapSimpleEndOf(pBlock) - reinterpret_cast<uint8_t *>(pBlock + 1));
}

/** Puts pFree into the free list between pLeft and pRight (either may be null). */
void heapSimpleLinkFree(RTHEAPSIMPLEINTERNAL *pHeap, RTHEAPSIMPLEFREE *pFree, RTHEAPSIMPLEFREE *pLeft,
                        RTHEAPSIMPLEFREE *pRight)
{
    pFree->pPrev = pLeft;
    pFree->pNext = pRight;
    if (pLeft)
        pLeft->pNext = pFree;
    else
        pHeap->pFreeHead = pFree;
    if (pRight)
        pRight->pPrev = pFree;
    else
        pHeap->pFreeTail = pFree;
}

// pFree's own links are left as they were; only its neighbours or the anchor change.
void heapSimpleUnlinkFree(RTHEAPSIMPLEINTERNAL *pHeap, RTHEAPSIMPLEFREE *pFree)
{
    if (pFree->pPrev)
        pFree->pPrev->pNext = pFree->pNext;
    else
        pHeap->pFreeHead = pFree->pNext;
    if (pFree->pNext)
        pFree->pNext->pPrev = pFree->pPrev;
    else
        pHeap->pFreeTail = pFree->pPrev;
}

/** Takes a block of cb bytes (a multiple of 32) at an alignment from the first free block that
 *  holds it; null when none does. */
RTHEAPSIMPLEBLOCK *heapSimpleAllocBlock(RTHEAPSIMPLEINTERNAL *pHeap, size_t cb, size_t cbAlignment)
{
    // Takes the lowest-addressed block that fits, as the list is sorted by address.
    for (RTHEAPSIMPLEFREE *pFree = pHeap->pFreeHead; pFree; pFree = pFree->pNext)
    {
        if (pFree->cb < cb)
            continue;
        uintptr_t offAlign = reinterpret_cast<uintptr_t>(&pFree->Core + 1) & (cbAlignment - 1);
        if (offAlign)
        {
            // With the anchor at 0x1000 the first data address is 0x1060. For alignment 128,
            // offAlign is 0x60 and the shift 32, which moves the data to 0x1080.
            size_t cbShift = cbAlignment - offAlign;
            // If cb is smaller than the shift, the subtraction wraps to a huge value and the first
            // test passes; the second one catches that.
            if (pFree->cb - cbShift < cb || pFree->cb < cbShift)
                continue;
            // Move the free block's header forward; whatever lies before it takes the gap.
            RTHEAPSIMPLEFREE Saved = *pFree;
            // The saved copy is needed because a shift of 32 makes the old and new 56-byte records
            // overlap.
            auto *pMoved = reinterpret_cast<RTHEAPSIMPLEFREE *>(reinterpret_cast<uint8_t *>(pFree) + cbShift);
            *pMoved = Saved;
            pMoved->cb -= cbShift;
            if (pMoved->Core.pNext)
                pMoved->Core.pNext->pPrev = &pMoved->Core;
            // The block in front grows by the gap, since its size is measured up to pNext. It is a
            // used block, as touching free blocks are merged, so no stored cb needs correcting,
            // and the gap returns when that block is freed.
            if (pMoved->Core.pPrev)
                pMoved->Core.pPrev->pNext = &pMoved->Core;
            else
            {
                // The first block moves away from the heap's start: a used block of its own
                // keeps the gap, so the walk by address still starts right behind the anchor.
                auto *pGap = reinterpret_cast<RTHEAPSIMPLEBLOCK *>(pHeap + 1);
                // With the smallest shift of 32 this header fills the gap exactly and the block
                // has no data. No caller ever gets a pointer to it, so it stays used.
                pGap->pNext = &pMoved->Core;
                pGap->pPrev = nullptr;
                pGap->pHeap = pHeap;
                pGap->fFlags = kHeapSimpleBlockMagic;
                pMoved->Core.pPrev = pGap;
            }
            if (pMoved->pPrev)
                pMoved->pPrev->pNext = pMoved;
            else
                pHeap->pFreeHead = pMoved;
            if (pMoved->pNext)
                pMoved->pNext->pPrev = pMoved;
            else
                pHeap->pFreeTail = pMoved;
            pHeap->cbFree -= cbShift;
            pFree = pMoved;
        }

        // The rest must hold a 32-byte header and 32 data bytes. Otherwise the whole block is
        // handed out, up to 32 bytes larger than requested.
        if (pFree->cb >= cb + 64)
        {
            // Split: the rest becomes a free block of its own in the old one's list place.
            auto *pNew = reinterpret_cast<RTHEAPSIMPLEFREE *>(reinterpret_cast<uint8_t *>(&pFree->Core + 1) + cb);
            pNew->Core.fFlags = kHeapSimpleBlockMagic | kHeapSimpleFree;
            pNew->Core.pHeap = pHeap;
            pNew->Core.pPrev = &pFree->Core;
            pNew->Core.pNext = pFree->Core.pNext;
            if (pNew->Core.pNext)
                pNew->Core.pNext->pPrev = &pNew->Core;
            pFree->Core.pNext = &pNew->Core;
            // pFree's links can still be read here: the new header lies behind the requested
            // bytes, at least 32 past the start of the data. Linking between pFree's neighbours
            // also takes pFree off the list.
            heapSimpleLinkFree(pHeap, pNew, pFree->pPrev, pFree->pNext);
            // Relies on Core.pNext and Core.pHeap, both set above.
            pNew->cb = heapSimpleSizeOf(&pNew->Core);
            // Of the old size, only the remainder stays free; the difference is cb plus one
            // header.
            pHeap->cbFree = pHeap->cbFree - pFree->cb + pNew->cb;
        }
        else
        {
            heapSimpleUnlinkFree(pHeap, pFree);
            pHeap->cbFree -= pFree->cb;
        }
        pFree->Core.fFlags &= ~kHeapSimpleFree;
        return &pFree->Core;
    }
    return nullptr;
}

void *heapSimpleAlloc(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment, bool fZero)
{
    RTHEAPSIMPLEINTERNAL *pHeap = hHeap;
    if (!RT_VALID_PTR(pHeap) || pHeap->uMagic != kHeapSimpleMagic)
        return nullptr;
    if (cbAlignment < kHeapSimpleAlign)
        cbAlignment = kHeapSimpleAlign;
    if (cbAlignment & (cbAlignment - 1))
        return nullptr;   // only powers of two
    // Also keeps the rounding below from wrapping for sizes near the maximum.
    if (cb > pHeap->cbHeap)
        return nullptr;
    cb = cb ? RT_ALIGN_T(cb, kHeapSimpleAlign) : kHeapSimpleAlign;
    RTHEAPSIMPLEBLOCK *pBlock = heapSimpleAllocBlock(pHeap, cb, cbAlignment);
    if (!pBlock)
        return nullptr;
    // Clears the rounded size; extra bytes of an unsplit block are not cleared.
    if (fZero)
        memset(pBlock + 1, 0, cb);
    return pBlock + 1;
}

} // namespace

int RTHeapSimpleInit(RTHEAPSIMPLE *phHeap, void *pvMemory, size_t cbMemory) noexcept
{
    // Needs at least 4096 bytes, in a range that does not wrap around the address space.
    if (cbMemory <= 4095 || reinterpret_cast<uintptr_t>(pvMemory) + cbMemory < reinterpret_cast<uintptr_t>(pvMemory))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvMemory) || !RT_VALID_PTR(phHeap))
        return VERR_INVALID_POINTER;

    uintptr_t uStart = reinterpret_cast<uintptr_t>(pvMemory);
    uintptr_t cbShift = RT_ALIGN_T(uStart, uintptr_t(kHeapSimpleAlign)) - uStart;
    // The size is cut to a multiple of 32 after the alignment loss. 4096 bytes on a 32-byte
    // boundary keep their full size and leave 4096 - 64 - 32 = 4000 free.
    size_t cbHeap = (cbMemory - cbShift) & ~(kHeapSimpleAlign - 1);
    auto *pHeap = reinterpret_cast<RTHEAPSIMPLEINTERNAL *>(uStart + cbShift);
    pHeap->uMagic = kHeapSimpleMagic;
    pHeap->cbHeap = cbHeap;
    pHeap->pvEnd = reinterpret_cast<uint8_t *>(pHeap) + cbHeap;
    pHeap->au64Alignment[0] = ~uint64_t(0);
    pHeap->au64Alignment[1] = ~uint64_t(0);

    auto *pFree = reinterpret_cast<RTHEAPSIMPLEFREE *>(pHeap + 1);
    pFree->Core.pNext = nullptr;
    pFree->Core.pPrev = nullptr;
    pFree->Core.pHeap = pHeap;
    pFree->Core.fFlags = kHeapSimpleBlockMagic | kHeapSimpleFree;
    pFree->pNext = nullptr;
    pFree->pPrev = nullptr;
    pFree->cb = cbHeap - sizeof(RTHEAPSIMPLEINTERNAL) - sizeof(RTHEAPSIMPLEBLOCK);
    pHeap->pFreeHead = pFree;
    pHeap->pFreeTail = pFree;
    pHeap->cbFree = pFree->cb;
    *phHeap = pHeap;
    return VINF_SUCCESS;
}

// To be called after the memory has been moved, with the heap's new address. Only the heap's own
// links are adjusted; pointers the user stored inside blocks are not.
int RTHeapSimpleRelocate(RTHEAPSIMPLE hHeap, uintptr_t offDelta) noexcept
{
    RTHEAPSIMPLEINTERNAL *pHeap = hHeap;
    if (!RT_VALID_PTR(pHeap) || pHeap->uMagic != kHeapSimpleMagic)
        return VERR_INVALID_HANDLE;
    // pvEnd still holds the old end address, so new end minus old end must equal offDelta.
    // Unsigned arithmetic makes this work for moves to lower addresses too. A second call with the
    // same nonzero delta fails here.
    if (reinterpret_cast<uintptr_t>(pHeap) + pHeap->cbHeap - reinterpret_cast<uintptr_t>(pHeap->pvEnd) != offDelta)
        return VERR_INVALID_PARAMETER;

    // Null links mark the list ends and must stay null.
    auto move = [offDelta](auto *&p) {
        if (p)
            p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(reinterpret_cast<uintptr_t>(p) + offDelta);
    };
    move(pHeap->pvEnd);
    move(pHeap->pFreeHead);
    move(pHeap->pFreeTail);
    for (auto *pBlock = reinterpret_cast<RTHEAPSIMPLEBLOCK *>(pHeap + 1); pBlock; pBlock = pBlock->pNext)
    {
        // Adjusted before the loop advances, so the step to the next block already follows the new
        // address.
        move(pBlock->pNext);
        move(pBlock->pPrev);
        move(pBlock->pHeap);
        // In a used block these bytes belong to the user and must not be touched.
        if (heapSimpleIsFree(pBlock))
        {
            auto *pFree = reinterpret_cast<RTHEAPSIMPLEFREE *>(pBlock);
            move(pFree->pNext);
            move(pFree->pPrev);
        }
    }
    return VINF_SUCCESS;
}

void *RTHeapSimpleAlloc(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) noexcept
{
    return heapSimpleAlloc(hHeap, cb, cbAlignment, false);
}

void *RTHeapSimpleAllocZ(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) noexcept
{
    return heapSimpleAlloc(hHeap, cb, cbAlignment, true);
}

// The heap comes from the block header and the handle goes unused, so pv must be null or a pointer
// obtained from this allocator.
void RTHeapSimpleFree(RTHEAPSIMPLE, void *pv) noexcept
{
    if (!pv)
        return;
    auto *pFree = reinterpret_cast<RTHEAPSIMPLEFREE *>(static_cast<RTHEAPSIMPLEBLOCK *>(pv) - 1);
    RTHEAPSIMPLEINTERNAL *pHeap = pFree->Core.pHeap;

    // The nearest free block behind this one in address order; the freed block goes before it.
    RTHEAPSIMPLEBLOCK *pAfter = pFree->Core.pNext;
    // A linear walk over used blocks; it is what keeps the free list in address order.
    while (pAfter && !heapSimpleIsFree(pAfter))
        pAfter = pAfter->pNext;
    auto *pRight = reinterpret_cast<RTHEAPSIMPLEFREE *>(pAfter);
    RTHEAPSIMPLEFREE *pLeft = pRight ? pRight->pPrev : pHeap->pFreeTail;
    heapSimpleLinkFree(pHeap, pFree, pLeft, pRight);
    pFree->Core.fFlags |= kHeapSimpleFree;
    size_t cbFreeBefore = 0;   // free bytes of the neighbours merged in

    // Merging requires that the blocks touch, not just that they are list neighbours. Doing the
    // right side first means the left merge takes in both at once.
    if (pRight && pFree->Core.pNext == &pRight->Core)
    {
        cbFreeBefore += pRight->cb;
        pFree->Core.pNext = pRight->Core.pNext;
        if (pFree->Core.pNext)
            pFree->Core.pNext->pPrev = &pFree->Core;
        heapSimpleUnlinkFree(pHeap, pRight);
    }
    if (pLeft && pFree->Core.pPrev == &pLeft->Core)
    {
        cbFreeBefore += pLeft->cb;
        pLeft->Core.pNext = pFree->Core.pNext;
        if (pLeft->Core.pNext)
            pLeft->Core.pNext->pPrev = &pLeft->Core;
        heapSimpleUnlinkFree(pHeap, pFree);
        pFree = pLeft;
    }
    // Computed after the merges, when the chain shows the final extent. Freeing 64 bytes between
    // free blocks of 32 and 128 yields 288; cbFree gains 128, the 64 bytes plus two headers.
    pFree->cb = heapSimpleSizeOf(&pFree->Core);
    pHeap->cbFree = pHeap->cbFree - cbFreeBefore + pFree->cb;
}

// Reports the usable size, including rounding, an unsplit rest and any gap absorbed when the block
// behind was shifted.
size_t RTHeapSimpleSize(RTHEAPSIMPLE, void *pv) noexcept
{
    if (!pv || !RT_VALID_PTR(pv) || reinterpret_cast<uintptr_t>(pv) & (kHeapSimpleAlign - 1))
        return 0;
    return heapSimpleSizeOf(static_cast<RTHEAPSIMPLEBLOCK *>(pv) - 1);
}

size_t RTHeapSimpleGetHeapSize(RTHEAPSIMPLE hHeap) noexcept
{
    return hHeap && RT_VALID_PTR(hHeap) ? hHeap->cbHeap : 0;
}

// A total over all free blocks; the largest possible allocation may be smaller.
size_t RTHeapSimpleGetFreeSize(RTHEAPSIMPLE hHeap) noexcept
{
    return hHeap && RT_VALID_PTR(hHeap) ? hHeap->cbFree : 0;
}

void RTHeapSimpleDump(RTHEAPSIMPLE hHeap, PFNRTHEAPSIMPLEPRINTF pfnPrintf) noexcept
{
    RTHEAPSIMPLEINTERNAL *pHeap = hHeap;
    pfnPrintf("**** Dumping Heap %p - cbHeap=%zx cbFree=%zx ****\n", pHeap, pHeap->cbHeap, pHeap->cbFree);
    auto *pFirst = reinterpret_cast<uint8_t *>(pHeap + 1);
    for (auto *pBlock = reinterpret_cast<RTHEAPSIMPLEBLOCK *>(pFirst); pBlock; pBlock = pBlock->pNext)
    {
        unsigned off = unsigned(reinterpret_cast<uint8_t *>(pBlock) - pFirst);
        // Counts the header, so on a FREE line it is 32 more than the stored cb.
        unsigned cb = unsigned(heapSimpleEndOf(pBlock) - reinterpret_cast<uint8_t *>(pBlock));
        if (heapSimpleIsFree(pBlock))
        {
            auto *pFree = reinterpret_cast<RTHEAPSIMPLEFREE *>(pBlock);
            pfnPrintf("%p  %06x FREE pNext=%p pPrev=%p fFlags=%#x cb=%#06x : cb=%#06x pNext=%p pPrev=%p\n", pBlock,
                      off, pBlock->pNext, pBlock->pPrev, unsigned(pBlock->fFlags), cb, unsigned(pFree->cb),
                      pFree->pNext, pFree->pPrev);
        }
        else
            pfnPrintf("%p  %06x USED pNext=%p pPrev=%p fFlags=%#x cb=%#06x\n", pBlock, off, pBlock->pNext,
                      pBlock->pPrev, unsigned(pBlock->fFlags), cb);
    }
    pfnPrintf("**** Done dumping Heap %p ****\n", pHeap);
}
