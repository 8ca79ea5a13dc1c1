// The preemption self-check module: the preemption-disable bracket, nesting, and the pending
// query while the thread holds the processor. Carries its own timestamp reader of the
// information page.
//
// Linux notes:
// - Built 64-bit: the 32-bit build needs a 32-bit toolchain and driver image.
#include "diagR0Imports.h"

#include <sup/SUPTimeNanoTS.h>

namespace {

enum : uint32_t
{
    DIAGR0THREADPREMEPTION_SANITY_OK = 1,
    DIAGR0THREADPREMEPTION_SANITY_FAILURE,
    DIAGR0THREADPREMEPTION_BASIC,
    DIAGR0THREADPREMEPTION_IS_PENDING,
    DIAGR0THREADPREMEPTION_NESTED,
};

uint64_t NanoTS()
{
    return supTimeModuleNanoTS();
}

bool InterruptsEnabled()
{
    uint64_t fFlags;
    __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(fFlags));
    return fFlags & 0x200;
}

constexpr r0::RTPREEMPTSTATE kStateInit = {0, 255};

void Basic(char *pszMsg, size_t cbMsg)
{
    if (!InterruptsEnabled())
        r0::RTStrPrintf(pszMsg, cbMsg, "!Interrupts disabled");
    else if (!r0::RTThreadPreemptIsEnabled(nullptr))
        r0::RTStrPrintf(pszMsg, cbMsg, "!RTThreadPreemptIsEnabled returns false by default");
    else
    {
        r0::RTPREEMPTSTATE state = kStateInit;
        r0::RTThreadPreemptDisable(&state);
        if (r0::RTThreadPreemptIsEnabled(nullptr))
            r0::RTStrPrintf(pszMsg, cbMsg, "!RTThreadPreemptIsEnabled returns true after RTThreadPreemptDisable");
        else if (!InterruptsEnabled())
            r0::RTStrPrintf(pszMsg, cbMsg, "!Interrupts disabled");
        r0::RTThreadPreemptRestore(&state);
    }
}

void IsPending(char *pszMsg, size_t cbMsg)
{
    r0::RTPREEMPTSTATE state = kStateInit;
    r0::RTThreadPreemptDisable(&state);
    if (r0::RTThreadPreemptIsEnabled(nullptr))
        r0::RTStrPrintf(pszMsg, cbMsg, "!RTThreadPreemptIsEnabled returns true after RTThreadPreemptDisable");
    else if (!InterruptsEnabled())
        r0::RTStrPrintf(pszMsg, cbMsg, "!Interrupts disabled");
    else
    {
        uint64_t const u64StartTS = NanoTS();
        uint64_t const u64StartSysTS = r0::RTTimeSystemNanoTS();
        uint64_t cLoops = 0, cNs, cNsSys;
        bool fPending;
        do
        {
            fPending = r0::RTThreadPreemptIsPending(nullptr);
            cNs = NanoTS() - u64StartTS;
            cNsSys = r0::RTTimeSystemNanoTS() - u64StartSysTS;
            cLoops++;
        } while (!fPending && cNs < UINT64_C(2000000000) && cNsSys < UINT64_C(2000000000) && cLoops < 0x6400000);
        if (!fPending)
            r0::RTStrPrintf(pszMsg, cbMsg, "!Preempt not pending after %'llu loops / %'llu ns / %'llu ns (sys)",
                            static_cast<unsigned long long>(cLoops), static_cast<unsigned long long>(cNs),
                            static_cast<unsigned long long>(cNsSys));
        else if (cLoops == 1)
            r0::RTStrPrintf(pszMsg, cbMsg, "!cLoops=1\n");
        else
            r0::RTStrPrintf(pszMsg, cbMsg, "RTThreadPreemptIsPending returned true after %'llu loops / %'llu ns / %'llu ns (sys)",
                            static_cast<unsigned long long>(cLoops), static_cast<unsigned long long>(cNs),
                            static_cast<unsigned long long>(cNsSys));
    }
    r0::RTThreadPreemptRestore(&state);
}

void Nested(char *pszMsg, size_t cbMsg)
{
    static const char *const s_apszDisable[] = {
        "!RTThreadPreemptIsEnabled returns true after 1st RTThreadPreemptDisable",
        "!RTThreadPreemptIsEnabled returns true after 2nd RTThreadPreemptDisable",
        "!RTThreadPreemptIsEnabled returns true after 3rd RTThreadPreemptDisable",
    };
    bool const fDefault = r0::RTThreadPreemptIsEnabled(nullptr);
    r0::RTPREEMPTSTATE aStates[3] = {kStateInit, kStateInit, kStateInit};
    unsigned cTaken = 0;
    for (; cTaken < 3; cTaken++)
    {
        r0::RTThreadPreemptDisable(&aStates[cTaken]);
        if (r0::RTThreadPreemptIsEnabled(nullptr))
        {
            r0::RTStrPrintf(pszMsg, cbMsg, "%s", s_apszDisable[cTaken]);
            cTaken++;
            break;
        }
    }
    if (pszMsg[0])
    {
        while (cTaken-- > 0)
            r0::RTThreadPreemptRestore(&aStates[cTaken]);
        return;
    }
    r0::RTThreadPreemptRestore(&aStates[2]);
    if (!pszMsg[0] && r0::RTThreadPreemptIsEnabled(nullptr))
        r0::RTStrPrintf(pszMsg, cbMsg, "!RTThreadPreemptIsEnabled returns true after 1st RTThreadPreemptRestore");
    r0::RTThreadPreemptRestore(&aStates[1]);
    if (!pszMsg[0] && r0::RTThreadPreemptIsEnabled(nullptr))
        r0::RTStrPrintf(pszMsg, cbMsg, "!RTThreadPreemptIsEnabled returns true after 2nd RTThreadPreemptRestore");
    r0::RTThreadPreemptRestore(&aStates[0]);
    if (!pszMsg[0] && r0::RTThreadPreemptIsEnabled(nullptr) != fDefault)
        r0::RTStrPrintf(pszMsg, cbMsg, "!RTThreadPreemptIsEnabled returns false after 3rd RTThreadPreemptRestore");
}

} // namespace

DIAG_EXPORT int DIAGR0ThreadPreemptionSrvReqHandler(SUPDRVSESSION *, uint32_t uOperation, uint64_t u64Arg,
                                                    DIAGR0REQ *pReq)
{
    if (u64Arg)
        return DIAG_VERR_INVALID_PARAMETER;
    size_t cbMsg = 0;
    char *pszMsg = diagR0Msg(pReq, &cbMsg);
    if (!pszMsg)
        return DIAG_VERR_INVALID_PARAMETER;
    switch (uOperation)
    {
        case DIAGR0THREADPREMEPTION_SANITY_OK:
            break;
        case DIAGR0THREADPREMEPTION_SANITY_FAILURE:
            r0::RTStrPrintf(pszMsg, cbMsg, "!42failure42%1024s", "");
            break;
        case DIAGR0THREADPREMEPTION_BASIC:
            Basic(pszMsg, cbMsg);
            break;
        case DIAGR0THREADPREMEPTION_IS_PENDING:
            IsPending(pszMsg, cbMsg);
            break;
        case DIAGR0THREADPREMEPTION_NESTED:
            Nested(pszMsg, cbMsg);
            break;
        default:
            r0::RTStrPrintf(pszMsg, cbMsg, "!Unknown test #%d", int(uOperation));
            break;
    }
    return DIAG_VINF_SUCCESS;
}
