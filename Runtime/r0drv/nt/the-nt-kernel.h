// What the NT back end learned about the kernel at initialisation; the later services read it.
//
// Linux notes:
// - The control region is read through the simulated kernel's segment-read functions: a Linux
//   process cannot point a segment register at a kernel region.
#pragma once

#include <nt/ke.h>

#include <cstring>

/** The runtime's pool tag: "QRT0" read as bytes. */
inline constexpr ULONG RTR0NT_POOL_TAG = 0x30545251;

using PFNRTR0NTEXSETTIMERRESOLUTION = ULONG (*)(ULONG, BOOLEAN);
using PFNRTR0NTKEFLUSHQUEUEDDPCS = void (*)();
using PFNRTR0NTKEIPIGENERICCALL = ULONG_PTR (*)(PKIPI_BROADCAST_WORKER, ULONG_PTR);
using PFNRTR0NTPOKE = int (*)(uint32_t idCpu);

// Optional kernel routines: null when the kernel does not export them.
extern PFNRTR0NTEXSETTIMERRESOLUTION g_pfnrtNtExSetTimerResolution;
extern PFNRTR0NTKEFLUSHQUEUEDDPCS g_pfnrtNtKeFlushQueuedDpcs;
extern void *g_pfnrtNtHalRequestIpi;
extern void *g_pfnrtNtHalSendSoftwareInterrupt;
extern PFNRTR0NTKEIPIGENERICCALL g_pfnrtNtKeIpiGenericCall;
/** Whether the kernel gives pages for MDLs (MmAllocatePagesForMdl): without it, physical memory
 *  that need not be contiguous cannot be allocated (VERR_NOT_SUPPORTED). */
extern bool g_frtNtHasAllocatePagesForMdl;

/** What RTMpPokeCpu tries first. */
extern PFNRTR0NTPOKE g_pfnrtMpPokeCpuWorker;
int rtMpPokeCpuUsingDpc(uint32_t idCpu) noexcept;
int rtMpPokeCpuUsingBroadcastIpi(uint32_t idCpu) noexcept;

// Where the current processor's control block keeps the fields the preemption queries read;
// all zero when this kernel build or processor is not known.
extern uint32_t g_offrtNtPbQuantumEnd;
extern uint32_t g_cbrtNtPbQuantumEnd;
extern uint32_t g_offrtNtPbDpcQueueDepth;

/** The current processor's control block, through the control region's pointer to it; the
 *  32-bit build finds the region through its self pointer first. */
inline uint8_t *rtR0NtCurrentPrcb() noexcept
{
    constexpr ULONG kOffPcrPrcb = 0x20;
#if UINTPTR_MAX > 0xFFFFFFFFu
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(__readgsqword(kOffPcrPrcb)));
#else
    constexpr ULONG kOffPcrSelf = 0x1C;
    auto *const pbPcr = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(__readfsdword(kOffPcrSelf)));
    uint32_t uPrcb;
    memcpy(&uPrcb, pbPcr + kOffPcrPrcb, sizeof(uPrcb));
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(uPrcb));
#endif
}

/** The 32-bit build changes the interrupt level through the HAL's exports. */
inline KIRQL rtR0NtRaiseIrql(KIRQL uNewIrql) noexcept
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    KIRQL uOldIrql;
    KeRaiseIrql(uNewIrql, &uOldIrql);
    return uOldIrql;
#else
    return KfRaiseIrql(uNewIrql);
#endif
}

inline void rtR0NtLowerIrql(KIRQL uIrql) noexcept
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    KeLowerIrql(uIrql);
#else
    KfLowerIrql(uIrql);
#endif
}
