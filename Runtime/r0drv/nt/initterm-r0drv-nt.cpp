// Platform part of the kernel runtime's initialisation: optional routines, the poke method and
// the processor-block probe. The 32-bit build knows other kernel builds' processor blocks; its
// variant for the oldest kernel (QUIL_R0_NT4) looks up no routine and takes the processor count
// for the online set. Guest builds (QUIL_R0_GUEST) say nothing when the probe finds no match.
//
// Linux notes:
// - The processor instructions (CPUID) and the control-region reads go through the simulated
//   kernel's functions; a fault while probing is a raised status caught by NtGuard.
#include "../internal-r0drv.h"
#include "the-nt-kernel.h"

#include <rt/err.h>

#include <nt/ex.h>
#include <nt/hal.h>
#include <nt/rtl.h>

#include <cstring>

PFNRTR0NTEXSETTIMERRESOLUTION g_pfnrtNtExSetTimerResolution;
PFNRTR0NTKEFLUSHQUEUEDDPCS g_pfnrtNtKeFlushQueuedDpcs;
void *g_pfnrtNtHalRequestIpi;
void *g_pfnrtNtHalSendSoftwareInterrupt;
PFNRTR0NTKEIPIGENERICCALL g_pfnrtNtKeIpiGenericCall;
bool g_frtNtHasAllocatePagesForMdl;
PFNRTR0NTPOKE g_pfnrtMpPokeCpuWorker = rtMpPokeCpuUsingDpc;
uint32_t g_offrtNtPbQuantumEnd;
uint32_t g_cbrtNtPbQuantumEnd;
uint32_t g_offrtNtPbDpcQueueDepth;
RTCPUSET g_rtMpNtCpuSet;

namespace {

struct PrcbRow
{
    ULONG uBuild;
    ULONG offVendor, offQuantumEnd, cbQuantumEnd, offDpcQueueDepth;
};

#if UINTPTR_MAX > 0xFFFFFFFFu
const PrcbRow g_aPrcbRows[] = {
    {3790, 0x22B4, 0x1F75, 1, 0x1F18},
    {6000, 0x38BC, 0x3375, 1, 0x3318},
    {6002, 0x399C, 0x3475, 1, 0x3418},
    {7600, 0x4BB8, 0x21D9, 1, 0x2198},
};
#else
const PrcbRow g_aPrcbRows[] = {
    {2600, 0x900, 0x88C, 4, 0x870},
    {6002, 0x1C2C, 0x1A41, 1, 0x19EC},
    {3790, 0xB60, 0x981, 1, 0x92C},
};
#endif

[[maybe_unused]] void *rtR0NtLookup(const char16_t *pwszName) noexcept
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, pwszName);
    return MmGetSystemRoutineAddress(&name);
}

[[maybe_unused]] ULONG_PTR rtR0NtIpiDoNothing(ULONG_PTR) noexcept
{
    return 0;
}

void rtR0NtProbePrcb(ULONG uBuild) noexcept
{
    g_offrtNtPbQuantumEnd = g_cbrtNtPbQuantumEnd = g_offrtNtPbDpcQueueDepth = 0;
    KIRQL const uOldIrql = rtR0NtRaiseIrql(DISPATCH_LEVEL);   // stay on this processor while reading its block
    int aRegs[4];
    NtSimCpuid(aRegs, 0, 0);
    char szVendor[12];
    memcpy(&szVendor[0], &aRegs[1], 4);
    memcpy(&szVendor[4], &aRegs[3], 4);
    memcpy(&szVendor[8], &aRegs[2], 4);

    NTSTATUS rc = NtGuard([&] {
        uint8_t *pbPrcb = rtR0NtCurrentPrcb();
        for (const PrcbRow &row : g_aPrcbRows)
            if (row.uBuild == uBuild && memcmp(pbPrcb + row.offVendor, szVendor, 12) == 0)
            {
                g_offrtNtPbQuantumEnd = row.offQuantumEnd;
                g_cbrtNtPbQuantumEnd = row.cbQuantumEnd;
                g_offrtNtPbDpcQueueDepth = row.offDpcQueueDepth;
                break;
            }
    });
    if (rc != STATUS_SUCCESS)
        g_offrtNtPbQuantumEnd = g_cbrtNtPbQuantumEnd = g_offrtNtPbDpcQueueDepth = 0;
    rtR0NtLowerIrql(uOldIrql);
}

} // namespace

int rtMpPokeCpuUsingDpc(uint32_t) noexcept
{
    return VERR_NOT_IMPLEMENTED;   // RTMpPokeCpu then queues a DPC on the processor
}

int rtMpPokeCpuUsingBroadcastIpi(uint32_t) noexcept
{
    g_pfnrtNtKeIpiGenericCall(rtR0NtIpiDoNothing, 0);
    return VINF_SUCCESS;
}

int rtR0InitNative() noexcept
{
    memset(&g_rtMpNtCpuSet, 0, sizeof(g_rtMpNtCpuSet));
#ifdef QUIL_R0_NT4
    g_rtMpNtCpuSet.bmSet[0] = (uint64_t(1) << KeNumberProcessors) - 1;
    // This kernel has none of the optional routines: the callers' fallbacks apply.
    g_pfnrtNtExSetTimerResolution = nullptr;
    g_pfnrtNtKeFlushQueuedDpcs = nullptr;
    g_pfnrtNtHalRequestIpi = g_pfnrtNtHalSendSoftwareInterrupt = nullptr;
    g_pfnrtNtKeIpiGenericCall = nullptr;
    g_frtNtHasAllocatePagesForMdl = false;
    g_pfnrtMpPokeCpuWorker = rtMpPokeCpuUsingDpc;
    ULONG uMajor = 0, uMinor = 0, uBuild = 0;
    PsGetVersion(&uMajor, &uMinor, &uBuild, nullptr);
    rtR0NtProbePrcb(uBuild);
    return VINF_SUCCESS;
#else
    g_rtMpNtCpuSet.bmSet[0] = KeQueryActiveProcessors();

    g_pfnrtNtExSetTimerResolution = reinterpret_cast<PFNRTR0NTEXSETTIMERRESOLUTION>(rtR0NtLookup(u"ExSetTimerResolution"));
    g_pfnrtNtKeFlushQueuedDpcs = reinterpret_cast<PFNRTR0NTKEFLUSHQUEUEDDPCS>(rtR0NtLookup(u"KeFlushQueuedDpcs"));
    g_pfnrtNtHalRequestIpi = rtR0NtLookup(u"HalRequestIpi");
    g_pfnrtNtHalSendSoftwareInterrupt = rtR0NtLookup(u"HalSendSoftwareInterrupt");
    g_pfnrtNtKeIpiGenericCall = reinterpret_cast<PFNRTR0NTKEIPIGENERICCALL>(rtR0NtLookup(u"KeIpiGenericCall"));
    g_frtNtHasAllocatePagesForMdl = rtR0NtLookup(u"MmAllocatePagesForMdl") != nullptr;

    ULONG uMajor = 0, uMinor = 0, uBuild = 0;
    bool const fChecked = PsGetVersion(&uMajor, &uMinor, &uBuild, nullptr);

    g_pfnrtMpPokeCpuWorker = rtMpPokeCpuUsingDpc;
    if (g_pfnrtNtKeIpiGenericCall
        && ((uMajor == 6 && uMinor == 0 && g_pfnrtNtHalRequestIpi)
            || (uMajor == 6 && uMinor == 1 && g_pfnrtNtHalSendSoftwareInterrupt)))
        g_pfnrtMpPokeCpuWorker = rtMpPokeCpuUsingBroadcastIpi;

    rtR0NtProbePrcb(uBuild);
# ifndef QUIL_R0_GUEST
    if (!g_offrtNtPbQuantumEnd && !g_offrtNtPbDpcQueueDepth)
        DbgPrint("ZRT: Neither _KPRCB::QuantumEnd nor _KPRCB::DpcQueueDepth was not found! Kernel %u.%u %u %s\n",
                 uMajor, uMinor, uBuild, fChecked ? "checked" : "free");
# else
    (void)fChecked;
# endif
    return VINF_SUCCESS;
#endif
}

void rtR0TermNative() noexcept
{
}
