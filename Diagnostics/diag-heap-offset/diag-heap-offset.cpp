// The offset heap: the basic run on a misaligned heap, its copy 128 KiB below used as it is,
// and a random run of allocations and frees that exhausts and empties the heap now and then.
#include "../heap-common/heap-basics.h"

#include <rt/rand.h>
#include <rt/time.h>

namespace {

struct OffsetHeap
{
    using Handle = RTHEAPOFFSET;
    static constexpr const char *pszInitExpr = "rc = RTHeapOffsetInit(&Heap, &s_abMem[1], sizeof(s_abMem) - 1)";
    static constexpr const char *pszAllocNullDetails = "RTHeapOffsetAlloc(%p, %#x, %#x,) -> NULL i=%d\n";
    static constexpr const char *pszAllocDetails = "RTHeapOffsetAlloc(%p, %#x, %#x,) -> %p\n";

    static int init(Handle *phHeap, void *pv, size_t cb) { return RTHeapOffsetInit(phHeap, pv, cb); }
    static void *alloc(Handle hHeap, size_t cb, size_t cbAlign) { return RTHeapOffsetAlloc(hHeap, cb, cbAlign); }
    static void free(Handle hHeap, void *pv) { RTHeapOffsetFree(hHeap, pv); }
    static size_t getFreeSize(Handle hHeap) { return RTHeapOffsetGetFreeSize(hHeap); }
    static void dump(Handle hHeap, PFNRTHEAPOFFSETPRINTF pfn) { RTHeapOffsetDump(hHeap, pfn); }
};

struct HISTORY
{
    size_t cb;
    void *pv;
};

HISTORY s_aHistory[1536];
constexpr uint32_t kHistory = sizeof(s_aHistory) / sizeof(s_aHistory[0]);

void freeHistory(RTHEAPOFFSET Heap, size_t cbAfter)
{
    for (auto &entry : s_aHistory)
    {
        RTHeapOffsetFree(Heap, entry.pv);
        entry.pv = nullptr;
        entry.cb = 0;
    }
    size_t const cbAfterRand = RTHeapOffsetGetFreeSize(Heap);
    if (!RTTESTI_CHECK(cbAfterRand == cbAfter))
        RTTestIFailureDetails("cbAfterRand=%zu cbAfter=%zu\n", cbAfterRand, cbAfter);
}

/** Fills the heap: large blocks while 256 bytes are free, then single bytes until nothing is. */
void exhaust(RTHEAPOFFSET Heap, RTRAND hRand)
{
    for (uint32_t j = 0; j < kHistory && RTHeapOffsetGetFreeSize(Heap) >= 256; j++)
        if (!s_aHistory[j].pv)
        {
            s_aHistory[j].cb = RTRandAdvU32Ex(hRand, 256, 16384);
            s_aHistory[j].pv = RTHeapOffsetAlloc(Heap, s_aHistory[j].cb, 0);
        }
    for (uint32_t j = 0; j < kHistory && RTHeapOffsetGetFreeSize(Heap) != 0; j++)
        if (!s_aHistory[j].pv)
        {
            s_aHistory[j].cb = 1;
            s_aHistory[j].pv = RTHeapOffsetAlloc(Heap, 1, 1);
        }
    for (auto &entry : s_aHistory)
        if (entry.pv)
            std::memset(entry.pv, 0x55, entry.cb);
    if (!RTTESTI_CHECK(RTHeapOffsetGetFreeSize(Heap) == 0))
        RTTestIFailureDetails("%zu\n", RTHeapOffsetGetFreeSize(Heap));
}

void randomTest(size_t cbAfter)
{
    RTTestISub("Random Test");
    RTHEAPOFFSET Heap;
    if (!heapdiag::init<OffsetHeap>(&Heap))
        return;
    RTRAND hRand;
    int const rc = RTRandAdvCreateParkMiller(&hRand);
    if (!RTTestCheckRc(NIL_RTTEST, __LINE__, "rc = RTRandAdvCreateParkMiller(&hRand)", rc, VINF_SUCCESS))
        return;
    RTRandAdvSeed(hRand, RTTimeNanoTS());

    std::memset(s_aHistory, 0, sizeof(s_aHistory));
    for (uint32_t i = 0; i < 128 * 1024; i++)
    {
        HISTORY &entry = s_aHistory[RTRandAdvU32Ex(hRand, 0, kHistory - 1)];
        if (entry.pv)
        {
            RTHeapOffsetFree(Heap, entry.pv);
            entry.pv = nullptr;
        }
        else
        {
            size_t const cbAlignment = size_t(1) << RTRandAdvU32Ex(hRand, 0, 7);
            entry.cb = RTRandAdvU32Ex(hRand, 9, 1024);
            entry.pv = RTHeapOffsetAlloc(Heap, entry.cb, cbAlignment);
            if (!entry.pv)
            {
                entry.cb = 9;
                entry.pv = RTHeapOffsetAlloc(Heap, entry.cb, 0);
            }
            if (entry.pv)
                std::memset(entry.pv, 0xbb, entry.cb);
        }

        if (i % 7777 == 7776)
            exhaust(Heap, hRand);
        else if (i % 7777 == 1111)
            freeHistory(Heap, cbAfter);
    }
    freeHistory(Heap, cbAfter);
    RTRandAdvDestroy(hRand);
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-heap-offset", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    RTHEAPOFFSET Heap;
    size_t cbAfter;
    if (!heapdiag::basics<OffsetHeap>(&Heap, &cbAfter))
        return RTTestSummaryAndDestroy(hTest);

    // The offset heap needs no fix-up at its new address.
    RTTestISub("Relocated Heap");
    heapdiag::freeCopy<OffsetHeap>(heapdiag::moved(Heap), cbAfter);

    randomTest(cbAfter);
    return RTTestSummaryAndDestroy(hTest);
}
