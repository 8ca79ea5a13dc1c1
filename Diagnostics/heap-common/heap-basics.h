// What the two heap programs share: the memory with its copy 128 KiB below, the table of
// allocations, and the basic run (allocate, free and reallocate each, copy the heap away, free
// all), for either heap through a small description of its calls.
#pragma once

#include <rt/err.h>
#include <rt/heap.h>
#include <rt/stream.h>
#include <rt/test.h>

#include <cstdarg>
#include <cstring>

namespace heapdiag {

/** One block of 256 KiB: the copy of the heap in the lower half, the heap in the upper. */
alignas(4096) inline uint8_t g_abMemBlock[2 * 128 * 1024];
inline uint8_t (&s_abMemCopy)[128 * 1024] = *reinterpret_cast<uint8_t (*)[128 * 1024]>(&g_abMemBlock[0]);
inline uint8_t (&s_abMem)[128 * 1024] = *reinterpret_cast<uint8_t (*)[128 * 1024]>(&g_abMemBlock[128 * 1024]);

struct HEAPOP
{
    size_t cb;
    unsigned uAlignment;
    void *pvAlloc;
    unsigned iFreeOrder;
};

inline HEAPOP s_aOps[] = {
    {16, 0, nullptr, 0},     {16, 4, nullptr, 1},     {16, 8, nullptr, 2},      {16, 16, nullptr, 5},
    {16, 32, nullptr, 4},    {32, 0, nullptr, 3},     {31, 0, nullptr, 6},      {1024, 0, nullptr, 8},
    {1024, 32, nullptr, 10}, {1024, 32, nullptr, 12}, {4096, 4096, nullptr, 13}, {1024, 32, nullptr, 9},
    {4096, 32, nullptr, 11}, {4096, 4096, nullptr, 14}, {16, 0, nullptr, 15},   {9, 0, nullptr, 7},
    {16, 0, nullptr, 7},     {36, 0, nullptr, 7},     {16, 0, nullptr, 7},      {12344, 0, nullptr, 7},
    {50, 0, nullptr, 7},     {16, 0, nullptr, 7},
};
inline HEAPOP s_aOpsCopy[sizeof(s_aOps) / sizeof(s_aOps[0])];
inline constexpr unsigned kOps = sizeof(s_aOps) / sizeof(s_aOps[0]);
static_assert(kOps == 22);

/** The distance from the heap's memory to its copy. */
inline intptr_t offDelta()
{
    return intptr_t(reinterpret_cast<uintptr_t>(&s_abMemCopy[0]) - reinterpret_cast<uintptr_t>(&s_abMem[0]));
}

template <typename T>
T *moved(T *p)
{
    return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(p) + uintptr_t(offDelta()));
}

/** The dump's print routine. */
inline void dumpPrintf(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTPrintfV(pszFormat, va);
    va_end(va);
}

/** Frees the blocks of the table in their free order; the number freed. */
template <typename Heap>
unsigned freeInOrder(typename Heap::Handle hHeap, HEAPOP *paOps, bool fMoved)
{
    unsigned cFreed = 0;
    for (unsigned j = 0; j < kOps; j++)
        for (unsigned i = 0; i < kOps; i++)
            if (paOps[i].iFreeOrder == j)
            {
                Heap::free(hHeap, fMoved ? moved(paOps[i].pvAlloc) : paOps[i].pvAlloc);
                cFreed++;
            }
    return cFreed;
}

/** Initialises the heap over s_abMem from its second byte; false (recorded) when that fails. */
template <typename Heap>
bool init(typename Heap::Handle *phHeap)
{
    int const rc = Heap::init(phHeap, &s_abMem[1], sizeof(s_abMem) - 1);
    return RTTestCheckRc(NIL_RTTEST, __LINE__, Heap::pszInitExpr, rc, VINF_SUCCESS);
}

/**
 * The "Basics" sub-test up to and including the copy and the freeing of all blocks: the heap
 * ends in *phHeap and its free size in *pcbAfter. False when the program must end.
 */
template <typename Heap>
bool basics(typename Heap::Handle *phHeap, size_t *pcbAfter)
{
    RTTestISub("Basics");
    if (!init<Heap>(phHeap))
        return false;
    typename Heap::Handle const hHeap = *phHeap;
    Heap::dump(hHeap, dumpPrintf);
    size_t const cbBefore = Heap::getFreeSize(hHeap);
    static const char s_szFill[] = "01234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

    for (unsigned i = 0; i < kOps; i++)
    {
        s_aOps[i].pvAlloc = Heap::alloc(hHeap, s_aOps[i].cb, s_aOps[i].uAlignment);
        if (!RTTESTI_CHECK(s_aOps[i].pvAlloc))
        {
            RTTestIFailureDetails(Heap::pszAllocNullDetails, hHeap, unsigned(s_aOps[i].cb), s_aOps[i].uAlignment, i);
            return false;
        }
        std::memset(s_aOps[i].pvAlloc, s_szFill[i], s_aOps[i].cb);
        uintptr_t const uAlign = s_aOps[i].uAlignment ? s_aOps[i].uAlignment : 8;
        if (!RTTestCheck(NIL_RTTEST, __LINE__,
                         "RT_ALIGN_P(s_aOps[i].pvAlloc, (s_aOps[i].uAlignment ? s_aOps[i].uAlignment : 8)) == s_aOps[i].pvAlloc",
                         (reinterpret_cast<uintptr_t>(s_aOps[i].pvAlloc) & (uAlign - 1)) == 0))
            RTTestIFailureDetails(Heap::pszAllocDetails, hHeap, unsigned(s_aOps[i].cb), s_aOps[i].uAlignment,
                                  s_aOps[i].pvAlloc);
    }

    for (unsigned i = 0; i < kOps; i++)
    {
        size_t const cbBeforeSub = Heap::getFreeSize(hHeap);
        Heap::free(hHeap, s_aOps[i].pvAlloc);
        size_t const cbAfterSubFree = Heap::getFreeSize(hHeap);
        void *pv = Heap::alloc(hHeap, s_aOps[i].cb, s_aOps[i].uAlignment);
        if (!RTTESTI_CHECK(pv))
        {
            RTTestIFailureDetails(Heap::pszAllocNullDetails, hHeap, unsigned(s_aOps[i].cb), s_aOps[i].uAlignment, i);
            return false;
        }
        if (pv != s_aOps[i].pvAlloc)
            RTTestIPrintf(RTTESTLVL_ALWAYS, "Warning: Free+Alloc returned different address. new=%p old=%p i=%d\n", pv,
                          s_aOps[i].pvAlloc, i);
        s_aOps[i].pvAlloc = pv;
        size_t const cbAfterSubAlloc = Heap::getFreeSize(hHeap);
        if (cbBeforeSub != cbAfterSubAlloc)
            RTTestIPrintf(RTTESTLVL_ALWAYS, "Warning: cbBeforeSub=%#zx cbAfterSubFree=%#zx cbAfterSubAlloc=%#zx. i=%d\n",
                          cbBeforeSub, cbAfterSubFree, cbAfterSubAlloc, i);
    }

    // The heap with all blocks in use goes to the copy, then every block is freed here.
    std::memcpy(s_abMemCopy, s_abMem, sizeof(s_abMem));
    std::memcpy(s_aOpsCopy, s_aOps, sizeof(s_aOps));

    unsigned const cFreed = freeInOrder<Heap>(hHeap, s_aOps, false);
    RTTestCheck(NIL_RTTEST, __LINE__, "cFreed == RT_ELEMENTS(s_aOps)", cFreed == kOps);
    RTTestIPrintf(RTTESTLVL_ALWAYS, "i=done free=%d\n", int(Heap::getFreeSize(hHeap)));
    size_t const cbAfter = Heap::getFreeSize(hHeap);
    if (cbBefore != cbAfter)
    {
        RTTestIPrintf(RTTESTLVL_ALWAYS,
                      "Warning: Either we've split out an alignment chunk at the start, or we've got\n"
                      "         an alloc/free accounting bug: cbBefore=%d cbAfter=%d\n",
                      int(cbBefore), int(cbAfter));
        Heap::dump(hHeap, dumpPrintf);
    }
    *pcbAfter = cbAfter;
    return true;
}

/** Frees the copied blocks in the copied heap, which must end with the first heap's free size. */
template <typename Heap>
void freeCopy(typename Heap::Handle hHeapCopy, size_t cbAfter)
{
    unsigned const cFreed2 = freeInOrder<Heap>(hHeapCopy, s_aOpsCopy, true);
    RTTestCheck(NIL_RTTEST, __LINE__, "cFreed2 == RT_ELEMENTS(s_aOpsCopy)", cFreed2 == kOps);
    size_t const cbAfterCopy = Heap::getFreeSize(hHeapCopy);
    if (!RTTESTI_CHECK(cbAfterCopy == cbAfter))
        RTTestIFailureDetails("cbAfterCopy=%zu cbAfter=%zu\n", cbAfterCopy, cbAfter);
}

} // namespace heapdiag
