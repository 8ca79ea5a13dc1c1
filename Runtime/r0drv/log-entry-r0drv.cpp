// The generated logger entry of the 32-bit kernel build. Called with a format and its arguments
// on the stack, it puts its instance in front of them and calls RTLogLogger, whose second
// parameter then is the caller's return address:
//
//   push  <instance>          68 imm32
//   call  RTLogLogger         E8 rel32   (relative to the end of this instruction)
//   add   esp, 4              83 C4 04
//   ret                       C3
//                             CC         (pads the routine to 15 bytes)
#include "log-entry-r0drv.h"

#include <rt/err.h>
#include <rt/mem.h>

#include <cstring>

#if UINTPTR_MAX == 0xFFFFFFFFu

int rtLogR0MakeEntry(PRTLOGGER pLogger) noexcept
{
    auto *pb = static_cast<uint8_t *>(RTMemExecAllocTag(RTLOGR0_ENTRY_BLOCK, "log-entry"));
    if (!pb)
        return VERR_NO_MEMORY;
    void (*pfnLogger)(PRTLOGGER, void *, const char *, ...) noexcept = RTLogLogger;
    uint32_t const uInstance = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pLogger));
    uint32_t const offCall = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pfnLogger)
                                                   - (reinterpret_cast<uintptr_t>(pb) + 10));
    uint8_t abCode[15] = {0x68, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0xC3, 0xCC};
    memcpy(&abCode[1], &uInstance, 4);
    memcpy(&abCode[6], &offCall, 4);
    memset(pb, 0xCC, RTLOGR0_ENTRY_BLOCK);
    memcpy(pb, abCode, sizeof(abCode));
    pLogger->pfnLogger = pb;
    return VINF_SUCCESS;
}

#else

int rtLogR0MakeEntry(PRTLOGGER) noexcept
{
    return VINF_SUCCESS;
}

#endif

void rtLogR0FreeEntry(PRTLOGGER pLogger) noexcept
{
    if (pLogger->pfnLogger)
    {
        RTMemExecFree(pLogger->pfnLogger);
        pLogger->pfnLogger = nullptr;
    }
}
