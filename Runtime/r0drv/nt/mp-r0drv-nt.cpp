// Processor queries over the active set read at initialisation, cross-processor calls on
// targeted DPCs, and the poke of a processor. The 32-bit build knows 32 processors, one per bit
// of its active mask; its variant for the oldest kernel (QUIL_R0_NT4) makes no cross-processor
// calls.
//
// Linux notes:
// - The 32-bit build reads the processor number from the control region through the simulated
//   kernel's segment-read function, not the segment register.
#include "../internal-r0drv.h"
#include "the-nt-kernel.h"

#include <rt/asm.h>
#include <rt/err.h>
#include <rt/r0/mp.h>

#include <nt/ex.h>

#include <atomic>

namespace {

constexpr unsigned kMaxCpus = sizeof(KAFFINITY) * 8;
constexpr ULONG kCallPoolTag = 0x52544D70;

/** The record one cross-processor call owns. */
struct RTMPARGS
{
    PFNRTMPWORKER pfnWorker;
    void *pvUser1;
    void *pvUser2;
    RTCPUID idCpu;
    uint32_t volatile cHits;
    KDPC aDpcs[kMaxCpus];
};

enum class MpCallMode
{
    Specific,
    Others,
    All,
};

uint32_t g_cMpArraySize;   ///< 0 until first computed

KDPC g_aPokeDpcs[kMaxCpus];
std::atomic<int> g_iPokeDpcsState{0};   ///< 0 not initialised, 1 being initialised, 2 ready

bool IsMember(const RTCPUSET &set, unsigned i) noexcept
{
    return i < RTCPUSET_MAX_CPUS && (set.bmSet[i / 64] >> (i % 64)) & 1;
}

unsigned CountMembers(const RTCPUSET &set) noexcept
{
    unsigned c = 0;
    for (uint64_t u : set.bmSet)
        if (u)
            for (unsigned iBit = 0; iBit < 64; iBit++)
                c += (u >> iBit) & 1;
    return c;
}

/** VINF_SUCCESS for an active processor, else which of the two refusals applies. */
int CheckCpu(RTCPUID idCpu) noexcept
{
    if (idCpu < kMaxCpus && RTMpIsCpuOnline(idCpu))
        return VINF_SUCCESS;
    return RTMpIsCpuPossible(idCpu) ? VERR_CPU_OFFLINE : VERR_CPU_NOT_FOUND;
}

void rtMpNtOnDpc(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    auto *pArgs = static_cast<RTMPARGS *>(pvContext);
    std::atomic_ref<uint32_t>(const_cast<uint32_t &>(pArgs->cHits)).fetch_add(1);
    pArgs->pfnWorker(KeGetCurrentProcessorNumber(), pArgs->pvUser1, pArgs->pvUser2);
}

[[maybe_unused]] int rtMpCall(PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2, MpCallMode enmMode, RTCPUID idCpu) noexcept
{
    KAFFINITY const fActive = KeQueryActiveProcessors();
    if (!g_pfnrtNtKeFlushQueuedDpcs)
        return VERR_NOT_SUPPORTED;

    auto *pArgs = static_cast<RTMPARGS *>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(RTMPARGS), kCallPoolTag));
    if (!pArgs)
        return VERR_NO_MEMORY;
    pArgs->pfnWorker = pfnWorker;
    pArgs->pvUser1 = pvUser1;
    pArgs->pvUser2 = pvUser2;
    pArgs->idCpu = NIL_RTCPUID;
    pArgs->cHits = 0;

    if (enmMode == MpCallMode::Specific)
    {
        KeInitializeDpc(&pArgs->aDpcs[0], rtMpNtOnDpc, pArgs);
        KeSetImportanceDpc(&pArgs->aDpcs[0], HighImportance);
        KeSetTargetProcessorDpc(&pArgs->aDpcs[0], static_cast<CHAR>(idCpu));
    }
    else
        for (unsigned i = 0; i < kMaxCpus; i++)
        {
            KeInitializeDpc(&pArgs->aDpcs[i], rtMpNtOnDpc, pArgs);
            KeSetImportanceDpc(&pArgs->aDpcs[i], HighImportance);
            KeSetTargetProcessorDpc(&pArgs->aDpcs[i], static_cast<CHAR>(i));
        }

    KIRQL const uOldIrql = rtR0NtRaiseIrql(DISPATCH_LEVEL);
    if (enmMode == MpCallMode::Specific)
        KeInsertQueueDpc(&pArgs->aDpcs[0], nullptr, nullptr);
    else
    {
        ULONG const iSelf = KeGetCurrentProcessorNumber();
        for (unsigned i = 0; i < kMaxCpus; i++)
            if (i != iSelf && (fActive >> i) & 1)
                KeInsertQueueDpc(&pArgs->aDpcs[i], nullptr, nullptr);
        if (enmMode == MpCallMode::All)
            pfnWorker(iSelf, pvUser1, pvUser2);
    }
    rtR0NtLowerIrql(uOldIrql);

    g_pfnrtNtKeFlushQueuedDpcs();
    ExFreePoolWithTag(pArgs, kCallPoolTag);
    return VINF_SUCCESS;
}

void rtMpNtPokeDpc(PKDPC, PVOID, PVOID, PVOID) noexcept
{
}

/** The first poker initialises the shared poke DPCs while later ones wait. */
void InitPokeDpcsOnce() noexcept
{
    int iState = 0;
    if (g_iPokeDpcsState.compare_exchange_strong(iState, 1))
    {
        for (unsigned i = 0; i < kMaxCpus; i++)
        {
            KeInitializeDpc(&g_aPokeDpcs[i], rtMpNtPokeDpc, nullptr);
            KeSetImportanceDpc(&g_aPokeDpcs[i], HighImportance);
            KeSetTargetProcessorDpc(&g_aPokeDpcs[i], static_cast<CHAR>(i));
        }
        g_iPokeDpcsState.store(2);
        return;
    }
    while (g_iPokeDpcsState.load() != 2)
        ASMNopPause();
}

} // namespace

RTCPUID RTMpCpuId() noexcept
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    return KeGetCurrentProcessorNumber();
#else
    constexpr ULONG kOffPcrNumber = 0x51;
    return __readfsbyte(kOffPcrNumber);
#endif
}

int RTMpCpuIdToSetIndex(RTCPUID idCpu) noexcept
{
    return idCpu < kMaxCpus ? static_cast<int>(idCpu) : -1;
}

RTCPUID RTMpCpuIdFromSetIndex(int iCpu) noexcept
{
    return static_cast<unsigned>(iCpu) < kMaxCpus ? static_cast<RTCPUID>(iCpu) : NIL_RTCPUID;
}

RTCPUID RTMpGetMaxCpuId() noexcept
{
    return kMaxCpus - 1;
}

PRTCPUSET RTMpGetOnlineSet(PRTCPUSET pSet) noexcept
{
    *pSet = g_rtMpNtCpuSet;
    return pSet;
}

PRTCPUSET RTMpGetSet(PRTCPUSET pSet) noexcept
{
    return RTMpGetOnlineSet(pSet);
}

RTCPUID RTMpGetOnlineCount() noexcept
{
    return CountMembers(g_rtMpNtCpuSet);
}

RTCPUID RTMpGetCount() noexcept
{
    return RTMpGetOnlineCount();
}

bool RTMpIsCpuOnline(RTCPUID idCpu) noexcept
{
    return idCpu < kMaxCpus && IsMember(g_rtMpNtCpuSet, idCpu);
}

bool RTMpIsCpuPossible(RTCPUID idCpu) noexcept
{
    return RTMpIsCpuOnline(idCpu);
}

bool RTMpIsCpuWorkPending() noexcept
{
    return false;
}

uint32_t RTMpGetArraySize() noexcept
{
    std::atomic_ref<uint32_t> cCache(g_cMpArraySize);
    uint32_t cSize = cCache.load();
    if (cSize)
        return cSize;
    RTCPUSET set;
    RTMpGetSet(&set);
    uint32_t iHighest = 0;
    for (int iWord = 3; iWord >= 0; iWord--)
        if (set.bmSet[iWord])
        {
            iHighest = uint32_t(iWord) * 64 + 63 - uint32_t(__builtin_clzll(set.bmSet[iWord]));
            break;
        }
    cSize = iHighest + 1;
    if (cSize < RTMpGetCount())
        cSize = RTMpGetCount();
    uint32_t uExpected = 0;
    cCache.compare_exchange_strong(uExpected, cSize);
    return cSize;
}

#ifdef QUIL_R0_NT4

int RTMpOnAll(PFNRTMPWORKER, void *, void *) noexcept
{
    return VERR_NOT_SUPPORTED;
}

int RTMpOnOthers(PFNRTMPWORKER, void *, void *) noexcept
{
    return VERR_NOT_SUPPORTED;
}

int RTMpOnSpecific(RTCPUID idCpu, PFNRTMPWORKER, void *, void *) noexcept
{
    return RTMpIsCpuOnline(idCpu) ? VERR_NOT_SUPPORTED : VERR_CPU_NOT_FOUND;
}

#else

int RTMpOnAll(PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept
{
    return rtMpCall(pfnWorker, pvUser1, pvUser2, MpCallMode::All, NIL_RTCPUID);
}

int RTMpOnOthers(PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept
{
    return rtMpCall(pfnWorker, pvUser1, pvUser2, MpCallMode::Others, NIL_RTCPUID);
}

int RTMpOnSpecific(RTCPUID idCpu, PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept
{
    int rc = CheckCpu(idCpu);
    if (RT_FAILURE(rc))
        return rc;
    return rtMpCall(pfnWorker, pvUser1, pvUser2, MpCallMode::Specific, idCpu);
}

#endif

int RTMpPokeCpu(RTCPUID idCpu) noexcept
{
    int rc = CheckCpu(idCpu);
    if (RT_FAILURE(rc))
        return rc;
    if (g_pfnrtMpPokeCpuWorker(idCpu) == VINF_SUCCESS)
        return VINF_SUCCESS;

    InitPokeDpcsOnce();
    KIRQL const uOldIrql = rtR0NtRaiseIrql(DISPATCH_LEVEL);
    KeSetImportanceDpc(&g_aPokeDpcs[idCpu], HighImportance);
    KeSetTargetProcessorDpc(&g_aPokeDpcs[idCpu], static_cast<CHAR>(idCpu));
    BOOLEAN const fQueued = KeInsertQueueDpc(&g_aPokeDpcs[idCpu], nullptr, nullptr);
    rtR0NtLowerIrql(uOldIrql);
    return fQueued ? VINF_SUCCESS : VERR_ACCESS_DENIED;
}
