// The system timer granularity, through ExSetTimerResolution when the kernel exports it.
#include "the-nt-kernel.h"

#include <rt/err.h>
#include <rt/r0/timer-granularity.h>

uint32_t RTTimerGetSystemGranularity() noexcept
{
    ULONG uIncrement = KeQueryTimeIncrement();
    if (PFNRTR0NTEXSETTIMERRESOLUTION pfn = g_pfnrtNtExSetTimerResolution)
    {
        // Asking for the plain increment and giving it back reports what is in effect now.
        pfn(uIncrement, TRUE);
        uIncrement = pfn(0, FALSE);
    }
    return uIncrement * 100;
}

int RTTimerRequestSystemGranularity(uint32_t u32Request, uint32_t *pu32Granted) noexcept
{
    PFNRTR0NTEXSETTIMERRESOLUTION pfn = g_pfnrtNtExSetTimerResolution;
    if (!pfn)
        return VERR_NOT_SUPPORTED;
    ULONG const uGranted = pfn(u32Request / 100, TRUE);
    if (pu32Granted)
        *pu32Granted = uGranted * 100;
    return VINF_SUCCESS;
}

int RTTimerReleaseSystemGranularity(uint32_t) noexcept
{
    PFNRTR0NTEXSETTIMERRESOLUTION pfn = g_pfnrtNtExSetTimerResolution;
    if (!pfn)
        return VERR_NOT_SUPPORTED;
    pfn(0, FALSE);
    return VINF_SUCCESS;
}
