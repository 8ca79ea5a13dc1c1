// Guarded blocks of the report instance: mappings of their own with an inaccessible page
// right before or right after the bytes handed out.
#include "../../common/misc/test-internal.h"

#include <rt/err.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace {

size_t pageSize() noexcept
{
    static size_t const s_cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_cbPage;
}

} // namespace

int RTTestGuardedAlloc(RTTEST hTest, size_t cb, uint32_t cbAlign, bool fHead, void **ppvMem) noexcept
{
    if (!ppvMem)
        return VERR_INVALID_POINTER;
    *ppvMem = nullptr;
    RTTESTINT *pTest = rtTestResolve(hTest);
    size_t const cbPage = pageSize();
    if (cbAlign == 0)
        cbAlign = 1;
    // Rounding down with a mask needs a power of two, and the limit on cb keeps the page rounding
    // and the added guard page from overflowing.
    if (!pTest || (cbAlign & (cbAlign - 1)) || cbAlign > cbPage || cb > SIZE_MAX / 2)
        return VERR_INVALID_PARAMETER;

    // Zero bytes still take one data page. With 4096-byte pages, cb 100 gives cbData 4096 and a
    // mapping of 8192.
    size_t const cbData = RT_ALIGN_T(std::max<size_t>(cb, 1), cbPage);
    size_t const cbMapping = cbData + cbPage;
    void *pvMapping = mmap(nullptr, cbMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pvMapping == MAP_FAILED)
        return VERR_NO_MEMORY;
    auto *pbMapping = static_cast<uint8_t *>(pvMapping);
    uint8_t *pbGuard = fHead ? pbMapping : pbMapping + cbData;
    if (mprotect(pbGuard, cbPage, PROT_NONE) != 0)
    {
        munmap(pvMapping, cbMapping);
        return VERR_NO_MEMORY;
    }
    // A head block starts on a page boundary, which satisfies every accepted alignment. A tail
    // block is rounded down: 100 bytes aligned to 16 start at 3984 instead of 3996, leaving 12
    // bytes before the guard at 4096 where an overrun goes unnoticed.
    uint8_t *pbUser = fHead ? pbMapping + cbPage
                            : reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(pbGuard - cb)
                                                          & ~static_cast<uintptr_t>(cbAlign - 1));
    // Growing the list can throw. The mapping is then released, since RTTestGuardedFree finds
    // blocks only through this list.
    try
    {
        std::lock_guard Lock(pTest->Mtx);
        pTest->aGuarded.push_back({pvMapping, cbMapping, pbUser});
    }
    catch (...)
    {
        munmap(pvMapping, cbMapping);
        return VERR_NO_MEMORY;
    }
    *ppvMem = pbUser;
    return VINF_SUCCESS;
}

void *RTTestGuardedAllocHead(RTTEST hTest, size_t cb) noexcept
{
    void *pv;
    return RT_SUCCESS(RTTestGuardedAlloc(hTest, cb, 1, true, &pv)) ? pv : nullptr;
}

// Alignment 1 puts the last byte right against the guard page, so the pointer may be unaligned: 10
// bytes start at offset 4086 of a 4096-byte page.
void *RTTestGuardedAllocTail(RTTEST hTest, size_t cb) noexcept
{
    void *pv;
    return RT_SUCCESS(RTTestGuardedAlloc(hTest, cb, 1, false, &pv)) ? pv : nullptr;
}

int RTTestGuardedFree(RTTEST hTest, void *pv) noexcept
{
    if (!pv)
        return VINF_SUCCESS;
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    // Held from lookup to erase, so of two threads freeing the same block one gets
    // VERR_INVALID_POINTER instead of unmapping it again.
    std::lock_guard Lock(pTest->Mtx);
    // Only the exact pointer handed out matches, not one inside the block.
    auto it = std::find_if(pTest->aGuarded.begin(), pTest->aGuarded.end(),
                           [pv](const RTTESTGUARDED &Block) { return Block.pvUser == pv; });
    if (it == pTest->aGuarded.end())
        return VERR_INVALID_POINTER;
    munmap(it->pvMapping, it->cbMapping);
    pTest->aGuarded.erase(it);
    return VINF_SUCCESS;
}

// Takes no lock itself, so the caller must keep other threads off the list. Pointers to the blocks
// are invalid afterwards.
void rtTestGuardedFreeAll(RTTESTINT *pTest) noexcept
{
    for (const RTTESTGUARDED &Block : pTest->aGuarded)
        munmap(Block.pvMapping, Block.cbMapping);
    pTest->aGuarded.clear();
}
