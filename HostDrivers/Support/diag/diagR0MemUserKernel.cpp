// The memory self-check module: copies between a user page and a kernel buffer, the address
// checks, and the refusal of pages the caller cannot reach.
#include "diagR0Imports.h"

namespace {

enum : uint32_t
{
    DIAGR0MEMUSERKERNEL_SANITY_OK = 1,
    DIAGR0MEMUSERKERNEL_SANITY_FAILURE,
    DIAGR0MEMUSERKERNEL_BASIC,
    DIAGR0MEMUSERKERNEL_GOOD,
    DIAGR0MEMUSERKERNEL_BAD,
    DIAGR0MEMUSERKERNEL_INVALID_ADDRESS,
};

void Basic(char *pszMsg, size_t cbMsg, uintptr_t uUser, uint8_t *pbKrnl)
{
    int rc = r0::RTR0MemUserCopyFrom(pbKrnl, uUser, 4096);
    if (rc != DIAG_VINF_SUCCESS)
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "! #1 - RTR0MemUserCopyFrom -> %Rrc expected %Rrc", rc, DIAG_VINF_SUCCESS);
        return;
    }
    rc = r0::RTR0MemUserCopyTo(uUser, pbKrnl, 4096);
    if (rc != DIAG_VINF_SUCCESS)
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "! #2 - RTR0MemUserCopyTo -> %Rrc expected %Rrc", rc, DIAG_VINF_SUCCESS);
        return;
    }
    if (!r0::RTR0MemUserIsValidAddr(uUser))
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "! #3 - RTR0MemUserIsValidAddr -> false, expected true");
        return;
    }
    if (!r0::RTR0MemKernelIsValidAddr(pbKrnl))
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "! #4 - RTR0MemKernelIsValidAddr -> false, expected true");
        return;
    }
    if (!r0::RTR0MemAreKrnlAndUsrDifferent())
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "RTR0MemAreKrnlAndUsrDifferent returns false");
        return;
    }
    r0::RTStrPrintf(pszMsg, cbMsg, "RTR0MemAreKrnlAndUsrDifferent returns true");
    if (r0::RTR0MemUserIsValidAddr(reinterpret_cast<uintptr_t>(pbKrnl)))
        r0::RTStrPrintf(pszMsg, cbMsg, "! #5 - RTR0MemUserIsValidAddr -> true, expected false");
    else if (r0::RTR0MemKernelIsValidAddr(reinterpret_cast<void *>(uUser)))
        r0::RTStrPrintf(pszMsg, cbMsg, "! #5 - RTR0MemKernelIsValidAddr -> true, expected false");
}

/** Both directions at every offset 0 to 15 and size 0 to 4079; fGood: all succeed, else only size 0. */
void CopyLoops(char *pszMsg, size_t cbMsg, uintptr_t uUser, uint8_t *pbKrnl, bool fGood)
{
    for (unsigned off = 0; off < 16 && !pszMsg[0]; off++)
        for (unsigned cb = 0; cb < 4080; cb++)
        {
            int const rcExpect = fGood || cb == 0 ? DIAG_VINF_SUCCESS : DIAG_VERR_ACCESS_DENIED;
            int rc = r0::RTR0MemUserCopyFrom(pbKrnl, uUser + off, cb);
            if (rc != rcExpect)
            {
                r0::RTStrPrintf(pszMsg, cbMsg, "!RTR0MemUserCopyFrom(, +%#x, %#x) -> %Rrc, expected %Rrc", off, cb, rc,
                                rcExpect);
                break;
            }
            rc = r0::RTR0MemUserCopyTo(uUser + off, pbKrnl, cb);
            if (rc != rcExpect)
            {
                r0::RTStrPrintf(pszMsg, cbMsg, "!RTR0MemUserCopyTo(+%#x,, %#x) -> %Rrc, expected %Rrc", off, cb, rc,
                                rcExpect);
                break;
            }
        }
}

} // namespace

DIAG_EXPORT int DIAGR0MemUserKernelSrvReqHandler(SUPDRVSESSION *, uint32_t uOperation, uint64_t u64Arg,
                                                 DIAGR0REQ *pReq)
{
    size_t cbMsg = 0;
    char *pszMsg = diagR0Msg(pReq, &cbMsg);
    if (!pszMsg)
        return DIAG_VERR_INVALID_PARAMETER;
    auto *pbKrnl = static_cast<uint8_t *>(r0::RTMemAllocTag(8192, "diagR0MemUserKernel"));
    if (!pbKrnl)
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "!no memory for kernel buffers");
        return DIAG_VINF_SUCCESS;
    }
    uintptr_t const uUser = uintptr_t(u64Arg);
    switch (uOperation)
    {
        case DIAGR0MEMUSERKERNEL_SANITY_OK:
            break;
        case DIAGR0MEMUSERKERNEL_SANITY_FAILURE:
            r0::RTStrPrintf(pszMsg, cbMsg, "!42failure42%1024s", "");
            break;
        case DIAGR0MEMUSERKERNEL_BASIC:
            Basic(pszMsg, cbMsg, uUser, pbKrnl);
            break;
        case DIAGR0MEMUSERKERNEL_GOOD:
            CopyLoops(pszMsg, cbMsg, uUser, pbKrnl, true);
            break;
        case DIAGR0MEMUSERKERNEL_BAD:
            CopyLoops(pszMsg, cbMsg, uUser, pbKrnl, false);
            break;
        case DIAGR0MEMUSERKERNEL_INVALID_ADDRESS:
            if (r0::RTR0MemUserIsValidAddr(uUser))
                r0::RTStrPrintf(pszMsg, cbMsg, "RTR0MemUserIsValidAddr returns true");
            else if (!r0::RTR0MemKernelIsValidAddr(reinterpret_cast<void *>(uUser)))
                r0::RTStrPrintf(pszMsg, cbMsg, "RTR0MemKernelIsValidAddr returns false");
            else
                CopyLoops(pszMsg, cbMsg, uUser, pbKrnl, false);
            break;
        default:
            r0::RTStrPrintf(pszMsg, cbMsg, "!Unknown test #%d", int(uOperation));
            break;
    }
    r0::RTMemFree(pbKrnl);
    return DIAG_VINF_SUCCESS;
}
