// Kernel timers on a synchronisation timer whose expiry queues a DPC. An omni timer's master
// DPC runs on the first online processor and queues the other processors' DPCs at each tick.
#include "../internal-r0drv.h"
#include "the-nt-kernel.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/mp.h>
#include <rt/r0/timer.h>

#include <atomic>
#include <cstddef>

namespace {

// Arms one kernel timer per object and turns each expiry into calls of the user's callback from
// DPCs. Creation picks the shape: one DPC for plain and specific timers, or one per processor
// index for omni timers, where the master queues the others. Starting clears fSuspended and arms
// the timer; stopping sets the flag, cancels and drains. The callbacks run concurrently with these
// calls, so both sides share fSuspended and u32Magic through atomic accesses, and each callback
// tests them before touching the user's function.
constexpr uint32_t kTimerMagic = UINT32_C(0x19370910);
constexpr uint32_t kTimerMagicDead = ~kTimerMagic;

} // namespace

struct RTTIMERNTSUBTIMER
{
    // Ticks delivered through this DPC since the last start; the user's first callback gets 1.
    uint64_t iTick;
    RTTIMER *pParent;
    KDPC NtDpc;
};

struct RTTIMER
{
    uint32_t u32Magic;
    // True after creation, after a stop and once a one-shot has fired; RTTimerStart requires it to
    // be true.
    bool fSuspended;
    bool fSpecificCpu;
    bool fOmniTimer;
    RTCPUID idCpu;               ///< the chosen or the master processor, else nil
    PFNRTTIMER pfnTimer;
    void *pvUser;
    uint64_t u64NanoInterval;    ///< 0: one shot
    KTIMER NtTimer;
    uint32_t cSubTimers;
    // Tail array with cSubTimers entries. In an omni timer the index is the processor's set index;
    // other timers use entry 0 only.
    RTTIMERNTSUBTIMER aSubTimers[1];
};

namespace {

bool IsAlive(RTTIMER *pTimer) noexcept
{
    return std::atomic_ref<uint32_t>(pTimer->u32Magic).load() == kTimerMagic;
}

bool IsSuspended(RTTIMER *pTimer) noexcept
{
    return std::atomic_ref<bool>(pTimer->fSuspended).load();
}

// The pointer is checked before the magic is read through it.
bool IsValid(RTTIMER *pTimer) noexcept
{
    return RT_VALID_PTR(pTimer) && IsAlive(pTimer);
}

/** Plain and specific timers. */
void rtTimerNtSimpleCallback(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    auto *pTimer = static_cast<RTTIMER *>(pvContext);
    if (IsSuspended(pTimer) || !IsAlive(pTimer))
        return;
    // A one-shot counts as suspended before the user's function runs, so that function may call
    // RTTimerStart again without getting VERR_TIMER_ACTIVE.
    if (!pTimer->u64NanoInterval)
        std::atomic_ref<bool>(pTimer->fSuspended).store(true);
    uint64_t const iTick = ++pTimer->aSubTimers[0].iTick;
    pTimer->pfnTimer(pTimer, pTimer->pvUser, iTick);
}

void rtTimerNtOmniSlaveCallback(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    auto *pSub = static_cast<RTTIMERNTSUBTIMER *>(pvContext);
    RTTIMER *pTimer = pSub->pParent;
    if (IsSuspended(pTimer) || !IsAlive(pTimer))
        return;
    pTimer->pfnTimer(pTimer, pTimer->pvUser, ++pSub->iTick);
}

// Reads the online set at every tick, so a processor that goes offline is skipped from then on.
// Queuing a DPC that is still queued does nothing, so a processor that lags gets fewer ticks and
// its own count falls behind the master's.
void rtTimerNtOmniMasterCallback(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    auto *pSub = static_cast<RTTIMERNTSUBTIMER *>(pvContext);
    RTTIMER *pTimer = pSub->pParent;
    int const iSelf = RTMpCpuIdToSetIndex(RTMpCpuId());
    if (IsSuspended(pTimer) || !IsAlive(pTimer))
        return;

    RTCPUSET set;
    RTMpGetOnlineSet(&set);
    // The set is an array of 64-bit words: index 70 is bit 6 of word 1. The master leaves itself
    // out because it calls the user's function directly below.
    for (uint32_t i = 0; i < pTimer->cSubTimers; i++)
        if (int(i) != iSelf && (set.bmSet[i / 64] >> (i % 64)) & 1)
            KeInsertQueueDpc(&pTimer->aSubTimers[i].NtDpc, nullptr, nullptr);
    pTimer->pfnTimer(pTimer, pTimer->pvUser, ++pSub->iTick);
}

/** Waits for DPCs that are already running, when the caller may block. */
void FlushDpcsIfPossible() noexcept
{
    // Timer callbacks run at DISPATCH_LEVEL, so a stop made from inside one skips the wait instead
    // of waiting for itself.
    if (g_pfnrtNtKeFlushQueuedDpcs && KeGetCurrentIrql() < DISPATCH_LEVEL)
        g_pfnrtNtKeFlushQueuedDpcs();
}

// The order matters: the flag makes callbacks that start from now on return early, the cancel
// prevents further expiries, and only then are the DPCs already queued taken out. The flush comes
// last, for those that had already begun.
void rtTimerNtStopWorker(RTTIMER *pTimer) noexcept
{
    std::atomic_ref<bool>(pTimer->fSuspended).exchange(true);
    KeCancelTimer(&pTimer->NtTimer);
    for (uint32_t i = 0; i < pTimer->cSubTimers; i++)
        KeRemoveQueueDpc(&pTimer->aSubTimers[i].NtDpc);
    FlushDpcsIfPossible();
}

} // namespace

int RTTimerCreateEx(PRTTIMER *ppTimer, uint64_t u64NanoInterval, uint32_t fFlags, PFNRTTIMER pfnTimer,
                    void *pvUser) noexcept
{
    *ppTimer = NIL_RTTIMER;
    // Without the specific bit only RTTIMER_F_HIGH_RES may be set; with it, any value up to 0x3FF
    // passes.
    if (fFlags & RTTIMER_F_CPU_SPECIFIC ? fFlags > 0x3FF : (fFlags & ~RTTIMER_F_HIGH_RES) != 0)
        return VERR_INVALID_PARAMETER;
    // All bits of RTTIMER_F_CPU_ALL must be present. Omni is decided first, so such a request is
    // never also treated as specific.
    bool const fOmni = (fFlags & RTTIMER_F_CPU_ALL) == RTTIMER_F_CPU_ALL;
    bool const fSpecific = (fFlags & RTTIMER_F_CPU_SPECIFIC) && !fOmni;
    RTCPUID idCpu = NIL_RTCPUID;
    if (fSpecific)
    {
        idCpu = RTMpCpuIdFromSetIndex(int(fFlags & RTTIMER_F_CPU_MASK));
        if (!RTMpIsCpuPossible(idCpu))
            return VERR_CPU_NOT_FOUND;
    }

    uint32_t const cSubTimers = fOmni ? RTMpGetMaxCpuId() + 1 : 1;
    // Sized from the start of the tail array, so the one element declared in the struct is not
    // counted twice.
    size_t const cb = offsetof(RTTIMER, aSubTimers) + cSubTimers * sizeof(RTTIMERNTSUBTIMER);
    auto *pTimer = static_cast<RTTIMER *>(RTMemAllocZTag(cb, RTMEM_TAG_HERE));
    if (!pTimer)
        return VERR_NO_MEMORY;
    pTimer->u32Magic = kTimerMagic;
    pTimer->fSuspended = true;
    pTimer->fSpecificCpu = fSpecific;
    pTimer->fOmniTimer = fOmni;
    pTimer->idCpu = idCpu;
    pTimer->cSubTimers = cSubTimers;
    pTimer->pfnTimer = pfnTimer;
    pTimer->pvUser = pvUser;
    pTimer->u64NanoInterval = u64NanoInterval;
    KeInitializeTimerEx(&pTimer->NtTimer, SynchronizationTimer);

    if (fOmni)
    {
        for (uint32_t i = 0; i < cSubTimers; i++)
        {
            RTTIMERNTSUBTIMER &sub = pTimer->aSubTimers[i];
            sub.iTick = 0;
            sub.pParent = pTimer;
            bool fMaster = false;
            // The first online index becomes the master; once idCpu is set, all later ones become
            // slaves. With processor 0 offline and 1 and 2 online, index 1 is the master.
            if (pTimer->idCpu == NIL_RTCPUID && RTMpIsCpuOnline(RTMpCpuIdFromSetIndex(int(i))))
            {
                pTimer->idCpu = RTMpCpuIdFromSetIndex(int(i));
                fMaster = true;
            }
            // The context must match the callback's cast: omni callbacks take the sub-timer, the
            // simple callback takes the timer itself.
            KeInitializeDpc(&sub.NtDpc, fMaster ? rtTimerNtOmniMasterCallback : rtTimerNtOmniSlaveCallback, &sub);
            KeSetImportanceDpc(&sub.NtDpc, HighImportance);
            KeSetTargetProcessorDpc(&sub.NtDpc, static_cast<CHAR>(i));
        }
    }
    else
    {
        RTTIMERNTSUBTIMER &sub = pTimer->aSubTimers[0];
        sub.iTick = 0;
        sub.pParent = pTimer;
        KeInitializeDpc(&sub.NtDpc, rtTimerNtSimpleCallback, pTimer);
        KeSetImportanceDpc(&sub.NtDpc, HighImportance);
        if (fSpecific)
            KeSetTargetProcessorDpc(&sub.NtDpc, static_cast<CHAR>(idCpu));
    }
    *ppTimer = pTimer;
    return VINF_SUCCESS;
}

int RTTimerCreate(PRTTIMER *ppTimer, unsigned uMilliesInterval, PFNRTTIMER pfnTimer, void *pvUser) noexcept
{
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold. An interval
    // of 0 makes a one-shot.
    int rc = RTTimerCreateEx(ppTimer, uint64_t(uMilliesInterval) * 1000000, 0, pfnTimer, pvUser);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTTimerStart(*ppTimer, 0);
    if (RT_FAILURE(rc))
    {
        // The caller gets either a running timer or a nil handle, never one that failed to start.
        RTTimerDestroy(*ppTimer);
        *ppTimer = NIL_RTTIMER;
    }
    return rc;
}

int RTTimerStart(PRTTIMER pTimer, uint64_t u64First) noexcept
{
    if (!IsValid(pTimer))
        return VERR_INVALID_HANDLE;
    if (!IsSuspended(pTimer))
        return VERR_TIMER_ACTIVE;
    if (pTimer->fSpecificCpu && !RTMpIsCpuOnline(pTimer->idCpu))
        return VERR_CPU_OFFLINE;

    // The DPC that the expiry queues: the only one of a simple timer, or the master's of an omni
    // timer.
    PKDPC pDpc = &pTimer->aSubTimers[0].NtDpc;
    if (pTimer->fOmniTimer)
        pDpc = &pTimer->aSubTimers[RTMpCpuIdToSetIndex(pTimer->idCpu)].NtDpc;

    // The kernel's period is a signed 32-bit count of milliseconds: periods from 2^31 up to
    // 2^32 - 1 would arm a negative one, so they are capped like the longer ones.
    uint64_t u64Period = pTimer->u64NanoInterval / 1000000;
    // The division drops fractions, so 2,500,000 ns runs every 2 ms. An interval of 500,000 ns
    // gives 0, which the kernel takes as no repetition, so it is raised to 1 ms.
    if (u64Period > 0x7FFFFFFF)
        u64Period = 0x7FFFFFFF;
    else if (!u64Period && pTimer->u64NanoInterval)
        u64Period = 1;

    LARGE_INTEGER DueTime;
    // Negative due times are relative, in 100-ns units: 1,000,000 ns becomes -10000. Anything
    // below 100 ns gives 0, which would be an absolute time, so the shortest relative wait
    // replaces it.
    DueTime.QuadPart = -static_cast<int64_t>(u64First / 100);
    if (!DueTime.QuadPart)
        DueTime.QuadPart = -1;

    for (uint32_t i = 0; i < pTimer->cSubTimers; i++)
        pTimer->aSubTimers[i].iTick = 0;
    // Cleared before arming: an expiry that came first would find the timer suspended and drop its
    // tick, which for a one-shot is the only one.
    std::atomic_ref<bool>(pTimer->fSuspended).store(false);
    KeSetTimerEx(&pTimer->NtTimer, DueTime, static_cast<LONG>(u64Period), pDpc);
    return VINF_SUCCESS;
}

int RTTimerStop(PRTTIMER pTimer) noexcept
{
    if (!IsValid(pTimer))
        return VERR_INVALID_HANDLE;
    if (IsSuspended(pTimer))
        return VERR_TIMER_SUSPENDED;
    rtTimerNtStopWorker(pTimer);
    return VINF_SUCCESS;
}

int RTTimerChangeInterval(PRTTIMER pTimer, uint64_t) noexcept
{
    if (!IsValid(pTimer))
        return VERR_INVALID_HANDLE;
    // The handle is still checked first, so a bad one is reported as such.
    return VERR_NOT_SUPPORTED;
}

int RTTimerDestroy(PRTTIMER pTimer) noexcept
{
    if (!pTimer)
        return VINF_SUCCESS;
    if (!IsValid(pTimer))
        return VERR_INVALID_HANDLE;
    // Marked dead before stopping, so a callback still running cannot restart the timer:
    // RTTimerStart then returns VERR_INVALID_HANDLE.
    std::atomic_ref<uint32_t>(pTimer->u32Magic).exchange(kTimerMagicDead);
    if (!IsSuspended(pTimer))
        rtTimerNtStopWorker(pTimer);
    else
        FlushDpcsIfPossible();   // a one-shot callback may still run on another processor
    RTMemFree(pTimer);
    return VINF_SUCCESS;
}

bool RTTimerCanDoHighResolution() noexcept
{
    return false;
}
