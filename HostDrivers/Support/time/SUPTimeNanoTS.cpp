// The timestamp readers: a consistent snapshot of a processor's record of the information page,
// interpolation by the time-stamp counter since that record's update, and a shared previous
// value that keeps the result monotonic across threads.
#include <sup/SUPGip.h>
#include <sup/SUPTimeNanoTS.h>

#include <nt/hal.h>

// The driver's exports, under their ring-0 link names.
extern void *g_pSUPGlobalInfoPage __asm__("QuilR0_g_pSUPGlobalInfoPage");
uint64_t RTTimeSystemNanoTS() noexcept __asm__("QuilR0_RTTimeSystemNanoTS");

namespace {

uint32_t g_iReader = SUPTIME_READER_REDISCOVER;

constexpr uint64_t kBadDeltaNs = UINT64_C(86000000000000);   // 86,000 s
constexpr unsigned kPublishRetries = 25;

/** A locked exchange on a stack word: orders loads and stores on both sides. */
inline void Fence() noexcept
{
    uint32_t volatile u = 0;
    __atomic_exchange_n(const_cast<uint32_t *>(&u), 0u, __ATOMIC_SEQ_CST);
}

template <typename T> inline T Read(const T *p) noexcept
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

/**
 * Reads the previous timestamp with its cache line fetched for writing: every call goes on to
 * publish to it, and with several processors reading a shared copy first would cost a second
 * transfer of the line for the compare-and-exchange.
 */
inline uint64_t ReadForPublish(const uint64_t *pu64Prev) noexcept
{
    __builtin_prefetch(pu64Prev, 1);
    return Read(pu64Prev);
}

uint8_t ApicId() noexcept
{
    int a[4];
    NtSimCpuid(a, 1, 0);
    return uint8_t(uint32_t(a[1]) >> 24);
}

bool HasSse2() noexcept
{
    int a[4];
    NtSimCpuid(a, 1, 0);
    return uint32_t(a[3]) & (1u << 26);
}

const SUPGlobalInfoPage *UsablePage() noexcept
{
    auto *pGip = static_cast<const SUPGlobalInfoPage *>(__atomic_load_n(&g_pSUPGlobalInfoPage, __ATOMIC_ACQUIRE));
    if (pGip && Read(&pGip->u32Magic) == SUPGIP_MAGIC
        && (Read(&pGip->u32Mode) == SUPGIP_MODE_SYNC_TSC || Read(&pGip->u32Mode) == SUPGIP_MODE_ASYNC_TSC))
        return pGip;
    return nullptr;
}

template <bool fAsync> uint64_t ReadNanoTS(RTTIMENANOTSDATA *pData) noexcept
{
    uint32_t u32IntervalTsc, u32IntervalNs;
    uint64_t u64NanoTS, u64TscAtUpdate, u64Tsc, u64Prev;
    for (;;)
    {
        auto *pGip = static_cast<const SUPGlobalInfoPage *>(Read(&g_pSUPGlobalInfoPage));
        uint8_t idApic = 0;
        const SUPGlobalInfoPageCpu *pCpu = &pGip->cpus[0];
        if constexpr (fAsync)
        {
            idApic = ApicId();
            pCpu = &pGip->cpus[Read(&pGip->cpuIndexByApicId[idApic])];
        }
        uint32_t const idTrans = Read(&pCpu->transactionId);
        Fence();
        u32IntervalTsc = Read(&pCpu->updateIntervalTsc);
        u64NanoTS = Read(&pCpu->u64NanoTS);
        u64TscAtUpdate = Read(&pCpu->tsc);
        u32IntervalNs = Read(&pGip->updateIntervalNs);
        u64Tsc = NtSimReadTsc();
        Fence();
        u64Prev = ReadForPublish(pData->pu64Prev);
        Fence();
        if constexpr (fAsync)
            if (ApicId() != idApic)
                continue;   // moved to another processor
        if (Read(&pCpu->transactionId) == idTrans && !(idTrans & 1))
            break;
    }

    uint64_t u64Delta = u64Tsc - u64TscAtUpdate;
    if (u64Delta > u32IntervalTsc)
    {
        pData->cExpired++;
        u64Delta = u32IntervalTsc;
    }
    u64NanoTS += uint32_t(uint64_t(u32IntervalNs) * uint32_t(u64Delta) / u32IntervalTsc);

    uint64_t const u64DeltaPrev = u64NanoTS - u64Prev;
    if (u64DeltaPrev == 0 || u64DeltaPrev >= kBadDeltaNs)
    {
        int64_t const i64DeltaPrev = int64_t(u64DeltaPrev);
        if (i64DeltaPrev <= 0 && i64DeltaPrev >= -int64_t(uint32_t(u32IntervalNs * 2)))
        {
            __atomic_add_fetch(&pData->c1nsSteps, 1u, __ATOMIC_SEQ_CST);
            u64NanoTS = u64Prev + 1;
        }
        else if (u64Prev)
        {
            __atomic_add_fetch(&pData->cBadPrev, 1u, __ATOMIC_SEQ_CST);
            pData->pfnBad(pData, u64NanoTS, i64DeltaPrev, u64Prev);
        }
    }

    uint64_t u64Expected = u64Prev;
    if (!__atomic_compare_exchange_n(pData->pu64Prev, &u64Expected, u64NanoTS, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
    {
        pData->cUpdateRaces++;
        for (unsigned i = 0; i < kPublishRetries; i++)
        {
            Fence();
            u64Expected = ReadForPublish(pData->pu64Prev);
            if (u64Expected >= u64NanoTS)
                break;
            if (__atomic_compare_exchange_n(pData->pu64Prev, &u64Expected, u64NanoTS, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST))
                break;
        }
    }
    return u64NanoTS;
}

uint64_t Rediscover(RTTIMENANOTSDATA *pData) noexcept
{
    uint32_t iReader = SUPTIME_READER_FALLBACK;
    if (const SUPGlobalInfoPage *pGip = UsablePage())
    {
        bool const fSync = Read(&pGip->u32Mode) == SUPGIP_MODE_SYNC_TSC;
        iReader = HasSse2() ? (fSync ? 3 : 4) : (fSync ? 1 : 2);
    }
    __atomic_exchange_n(&g_iReader, iReader, __ATOMIC_SEQ_CST);
    if (iReader == SUPTIME_READER_FALLBACK)
        return RTTimeSystemNanoTS();
    return g_apfnSupTimeReaders[iReader](pData);
}

uint64_t Fallback(RTTIMENANOTSDATA *pData) noexcept
{
    if (UsablePage())
        return Rediscover(pData);
    return RTTimeSystemNanoTS();
}

} // namespace

// Both families take the same steps with the same fences.
uint64_t RTTimeNanoTSLegacySync(RTTIMENANOTSDATA *pData) noexcept
{
    return ReadNanoTS<false>(pData);
}
uint64_t RTTimeNanoTSLegacyAsync(RTTIMENANOTSDATA *pData) noexcept
{
    return ReadNanoTS<true>(pData);
}
uint64_t RTTimeNanoTSLFenceSync(RTTIMENANOTSDATA *pData) noexcept
{
    return ReadNanoTS<false>(pData);
}
uint64_t RTTimeNanoTSLFenceAsync(RTTIMENANOTSDATA *pData) noexcept
{
    return ReadNanoTS<true>(pData);
}

const PFNTIMENANOTSINTERNAL g_apfnSupTimeReaders[6] = {
    Rediscover, RTTimeNanoTSLegacySync, RTTimeNanoTSLegacyAsync, RTTimeNanoTSLFenceSync, RTTimeNanoTSLFenceAsync,
    Fallback,
};

uint32_t supTimeReaderIndex() noexcept
{
    return __atomic_load_n(&g_iReader, __ATOMIC_ACQUIRE);
}

void supTimeReaderReset() noexcept
{
    __atomic_store_n(&g_iReader, SUPTIME_READER_REDISCOVER, __ATOMIC_RELEASE);
}

uint64_t supTimeNanoTS(RTTIMENANOTSDATA *pData) noexcept
{
    return g_apfnSupTimeReaders[supTimeReaderIndex()](pData);
}
