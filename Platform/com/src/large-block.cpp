// Large blocks straight from the system, a few of them kept for the next ones.
#include <com/large-block.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>

namespace com {

namespace {

/** A large block's mapping: its size rounded up to whole steps, so that blocks of about the
 *  same size (a megabyte's answer and the messages that carry it) fit each other. */
constexpr size_t kcbBlockStep = 64 * 1024;

size_t mappedSize(size_t cb) noexcept
{
    return (cb + kcbBlockStep - 1) / kcbBlockStep * kcbBlockStep;
}

using Clock = std::chrono::steady_clock;

struct KeptBlock
{
    void *pv = nullptr;
    size_t cb = 0;
    Clock::time_point tsFreed;
};

/** The blocks kept for reuse, the most recently freed last. */
struct KeptBlocks
{
    std::mutex lock;
    KeptBlock a[kcKeptLargeBlocks];
    size_t c = 0;
    size_t cbAll = 0;

    /** Blocks nobody took for a while go back (called with the lock held); into *pToFree. */
    size_t takeStale(Clock::time_point now, KeptBlock *pToFree) noexcept
    {
        size_t cFree = 0;
        size_t cKept = 0;
        for (size_t i = 0; i < c; i++)
            if (now - a[i].tsFreed > kKeptLargeBlockIdle)
            {
                pToFree[cFree++] = a[i];
                cbAll -= a[i].cb;
            }
            else
                a[cKept++] = a[i];
        c = cKept;
        return cFree;
    }
};

KeptBlocks &keptBlocks() noexcept
{
    static auto *s_p = new KeptBlocks;   // blocks may go after the statics
    return *s_p;
}

void unmapAll(const KeptBlock *pa, size_t c) noexcept
{
    for (size_t i = 0; i < c; i++)
        ::munmap(pa[i].pv, pa[i].cb);
}

} // namespace

void *blockAlloc(size_t cb) noexcept
{
    if (cb < kcbLargeBlock)
        return std::malloc(cb ? cb : 1);
    size_t const cbMapped = mappedSize(cb);
    KeptBlock aStale[kcKeptLargeBlocks];
    size_t cStale = 0;
    void *pv = nullptr;
    if (cbMapped <= kcbKeptLargeBlockMax)
    {
        KeptBlocks &kept = keptBlocks();
        std::lock_guard<std::mutex> guard(kept.lock);
        cStale = kept.takeStale(Clock::now(), aStale);
        for (size_t i = kept.c; i-- > 0;)
            if (kept.a[i].cb == cbMapped)
            {
                pv = kept.a[i].pv;
                kept.cbAll -= cbMapped;
                for (size_t j = i + 1; j < kept.c; j++)
                    kept.a[j - 1] = kept.a[j];
                kept.c--;
                break;
            }
    }
    unmapAll(aStale, cStale);
    if (pv)
        return pv;
    pv = ::mmap(nullptr, cbMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pv == MAP_FAILED ? nullptr : pv;
}

void blockFree(void *pv, size_t cb) noexcept
{
    if (!pv)
        return;
    if (cb < kcbLargeBlock)
    {
        std::free(pv);
        return;
    }
    size_t const cbMapped = mappedSize(cb);
    KeptBlock aFree[kcKeptLargeBlocks + 1];
    size_t cFree = 0;
    if (cbMapped <= kcbKeptLargeBlockMax)
    {
        KeptBlocks &kept = keptBlocks();
        Clock::time_point const now = Clock::now();
        std::lock_guard<std::mutex> guard(kept.lock);
        cFree = kept.takeStale(now, aFree);
        // Room for it: the oldest kept ones make way.
        while (kept.c && (kept.c == kcKeptLargeBlocks || kept.cbAll + cbMapped > kcbKeptLargeBlocks))
        {
            aFree[cFree++] = kept.a[0];
            kept.cbAll -= kept.a[0].cb;
            for (size_t j = 1; j < kept.c; j++)
                kept.a[j - 1] = kept.a[j];
            kept.c--;
        }
        kept.a[kept.c++] = KeptBlock{pv, cbMapped, now};
        kept.cbAll += cbMapped;
        pv = nullptr;
    }
    unmapAll(aFree, cFree);
    if (pv)
        ::munmap(pv, cbMapped);
}

} // namespace com
