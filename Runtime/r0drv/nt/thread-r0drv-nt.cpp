// Kernel thread and process services and the preemption queries.
#include "../internal-r0drv.h"
#include "the-nt-kernel.h"

#include <rt/err.h>
#include <rt/process.h>
#include <rt/r0/preempt.h>
#include <rt/thread.h>

#include <nt/hal.h>
#include <nt/io.h>

#include <cstring>

namespace {

constexpr ULONG_PTR kFlagIf = 0x200;
constexpr NTSTATUS kStatusNoYieldPerformed = 0x40000024;

} // namespace

RTNATIVETHREAD RTThreadNativeSelf() noexcept
{
    return reinterpret_cast<uintptr_t>(KeGetCurrentThread());
}

int RTThreadSleep(uint32_t cMillies) noexcept
{
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<int64_t>(cMillies) * 10000;
    NTSTATUS rcNt = KeDelayExecutionThread(KernelMode, TRUE, &interval);
    switch (rcNt)
    {
        case STATUS_SUCCESS:
            return VINF_SUCCESS;
        case STATUS_ALERTED:
        case STATUS_USER_APC:
            return VERR_INTERRUPTED;
        default:
            return RTErrConvertFromNtStatus(rcNt);
    }
}

bool RTThreadYield() noexcept
{
    return ZwYieldExecution() != kStatusNoYieldPerformed;
}

RTPROCESSID RTProcSelf() noexcept
{
    return static_cast<RTPROCESSID>(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId()));
}

bool RTThreadPreemptIsEnabled(RTTHREAD) noexcept
{
    if (KeGetCurrentIrql() > APC_LEVEL)
        return false;
    return (NtSimReadFlags() & kFlagIf) != 0;
}

bool RTThreadPreemptIsPending(RTTHREAD) noexcept
{
    uint32_t const offQuantumEnd = g_offrtNtPbQuantumEnd;
    uint32_t const cbQuantumEnd = g_cbrtNtPbQuantumEnd;
    uint32_t const offDpcQueueDepth = g_offrtNtPbDpcQueueDepth;
    if (!offQuantumEnd && !cbQuantumEnd && !offDpcQueueDepth)
        return false;

    ULONG_PTR const fSavedFlags = NtSimReadFlags();
    _disable();   // stay on this processor while reading its block
    const uint8_t *pbPrcb = rtR0NtCurrentPrcb();
    bool fPending = false;
    if (cbQuantumEnd == 1)
        fPending = __atomic_load_n(pbPrcb + offQuantumEnd, __ATOMIC_RELAXED) == 1;
    else if (cbQuantumEnd == 4)
    {
        uint32_t u32;
        memcpy(&u32, pbPrcb + offQuantumEnd, sizeof(u32));
        fPending = u32 != 0;
    }
    if (!fPending && offDpcQueueDepth)
        fPending = __atomic_load_n(reinterpret_cast<const uint32_t *>(pbPrcb + offDpcQueueDepth), __ATOMIC_RELAXED) != 0;
    NtSimWriteFlags(fSavedFlags);
    return fPending;
}

bool RTThreadPreemptIsPendingTrusty() noexcept
{
    return g_offrtNtPbQuantumEnd && g_cbrtNtPbQuantumEnd && g_offrtNtPbDpcQueueDepth;
}

bool RTThreadPreemptIsPossible() noexcept
{
    return true;
}

void RTThreadPreemptDisable(PRTTHREADPREEMPTSTATE pState) noexcept
{
    pState->uchOldIrql = rtR0NtRaiseIrql(DISPATCH_LEVEL);
}

void RTThreadPreemptRestore(PRTTHREADPREEMPTSTATE pState) noexcept
{
    rtR0NtLowerIrql(pState->uchOldIrql);
    pState->uchOldIrql = 255;
}

bool RTThreadIsInInterrupt(RTTHREAD) noexcept
{
    return KeGetCurrentIrql() != PASSIVE_LEVEL;
}
