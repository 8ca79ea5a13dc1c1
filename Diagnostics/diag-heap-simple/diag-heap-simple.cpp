// The simple heap: the basic run on a misaligned heap, then its copy 128 KiB below,
// relocated, frees the copied blocks.
#include "../heap-common/heap-basics.h"

namespace {

struct SimpleHeap
{
    using Handle = RTHEAPSIMPLE;
    static constexpr const char *pszInitExpr = "rc = RTHeapSimpleInit(&Heap, &s_abMem[1], sizeof(s_abMem) - 1)";
    static constexpr const char *pszAllocNullDetails = "RTHeapSimpleAlloc(%p, %#x, %#x,) -> NULL i=%d\n";
    static constexpr const char *pszAllocDetails = "RTHeapSimpleAlloc(%p, %#x, %#x,) -> %p\n";

    static int init(Handle *phHeap, void *pv, size_t cb) { return RTHeapSimpleInit(phHeap, pv, cb); }
    static void *alloc(Handle hHeap, size_t cb, size_t cbAlign) { return RTHeapSimpleAlloc(hHeap, cb, cbAlign); }
    static void free(Handle hHeap, void *pv) { RTHeapSimpleFree(hHeap, pv); }
    static size_t getFreeSize(Handle hHeap) { return RTHeapSimpleGetFreeSize(hHeap); }
    static void dump(Handle hHeap, PFNRTHEAPSIMPLEPRINTF pfn) { RTHeapSimpleDump(hHeap, pfn); }
};

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-heap-simple", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    RTHEAPSIMPLE Heap;
    size_t cbAfter;
    if (!heapdiag::basics<SimpleHeap>(&Heap, &cbAfter))
        return RTTestSummaryAndDestroy(hTest);

    RTTestISub("RTHeapSimpleRelocate");
    RTHEAPSIMPLE const hHeapCopy = heapdiag::moved(Heap);
    int const rc = RTHeapSimpleRelocate(hHeapCopy, uintptr_t(heapdiag::offDelta()));
    if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
        return RTTestSummaryAndDestroy(hTest);
    heapdiag::freeCopy<SimpleHeap>(hHeapCopy, cbAfter);

    return RTTestSummaryAndDestroy(hTest);
}
