// The mutex self-check module: the ring-0 recursive mutex alone, and one module-wide mutex
// that the "do" operations of several callers contend for.
#include "diagR0Imports.h"

namespace {

enum : uint32_t
{
    DIAGR0SEMMUTEX_SANITY_OK = 1,
    DIAGR0SEMMUTEX_SANITY_FAILURE,
    DIAGR0SEMMUTEX_BASIC,
    DIAGR0SEMMUTEX_TEST2_SETUP,
    DIAGR0SEMMUTEX_TEST2_DO,
    DIAGR0SEMMUTEX_TEST2_CLEANUP,
    DIAGR0SEMMUTEX_TEST3_SETUP,
    DIAGR0SEMMUTEX_TEST3_DO,
    DIAGR0SEMMUTEX_TEST3_CLEANUP,
    DIAGR0SEMMUTEX_TEST4_SETUP,
    DIAGR0SEMMUTEX_TEST4_DO,
    DIAGR0SEMMUTEX_TEST4_CLEANUP,
};

r0::RTSEMMUTEX g_hMtx = nullptr;

/** Reports a failed step; false when rc is the expected success. */
bool Failed(char *pszMsg, size_t cbMsg, int rc, const char *pszLabel, unsigned uStep)
{
    if (rc == DIAG_VINF_SUCCESS)
        return false;
    r0::RTStrPrintf(pszMsg, cbMsg, "!%s -> %Rrc, expected %Rrc. line %u", pszLabel, rc, DIAG_VINF_SUCCESS, uStep);
    r0::SUPR0Printf("%s -> %d, expected %d. line %u", pszLabel, rc, DIAG_VINF_SUCCESS, uStep);
    return true;
}

using PFNREQUEST = int (*)(r0::RTSEMMUTEX, uint32_t) noexcept;

struct BasicStep
{
    const char *pszSuffix;    ///< after the request's name; null for a release
    const char *pszRelease;   ///< the release's label
    uint32_t cMillies;
};

/** The fourteen steps with one kind of request (label prefix and first step number given). */
bool BasicSteps(char *pszMsg, size_t cbMsg, r0::RTSEMMUTEX hMtx, PFNREQUEST pfnRequest, const char *pszName,
                const unsigned *pauSteps)
{
    static const BasicStep s_aSteps[] = {
        {"", nullptr, 0},
        {nullptr, "RTSemMutexRelease", 0},
        {"(indef_wait)", nullptr, DIAG_INDEFINITE_WAIT},
        {nullptr, "RTSemMutexRelease", 0},
        {"(133)", nullptr, 133},
        {nullptr, "RTSemMutexRelease", 0},
        {"#1", nullptr, DIAG_INDEFINITE_WAIT},
        {"#2", nullptr, DIAG_INDEFINITE_WAIT},
        {"#3", nullptr, DIAG_INDEFINITE_WAIT},
        {nullptr, "RTSemMutexRelease#3", 0},
        {"#3b", nullptr, DIAG_INDEFINITE_WAIT},
        {nullptr, "RTSemMutexRelease#3b", 0},
        {nullptr, "RTSemMutexRelease#2", 0},
        {nullptr, "RTSemMutexRelease#1", 0},
    };
    for (unsigned i = 0; i < sizeof(s_aSteps) / sizeof(s_aSteps[0]); i++)
    {
        const BasicStep &step = s_aSteps[i];
        char szLabel[64];
        int rc;
        if (step.pszSuffix)
        {
            r0::RTStrPrintf(szLabel, sizeof(szLabel), "%s%s", pszName, step.pszSuffix);
            rc = pfnRequest(hMtx, step.cMillies);
        }
        else
        {
            r0::RTStrPrintf(szLabel, sizeof(szLabel), "%s", step.pszRelease);
            rc = r0::RTSemMutexRelease(hMtx);
        }
        if (Failed(pszMsg, cbMsg, rc, szLabel, pauSteps[i]))
            return false;
    }
    return true;
}

void Basic(char *pszMsg, size_t cbMsg)
{
    r0::RTSEMMUTEX hMtx = nullptr;
    if (Failed(pszMsg, cbMsg, r0::RTSemMutexCreate(&hMtx), "RTSemMutexCreate", 106))
        return;
    static const unsigned s_auNoResume[] = {114, 116, 120, 122, 126, 128, 132, 134, 136, 138, 140, 142, 144, 146};
    static const unsigned s_auResume[] = {153, 155, 159, 161, 165, 167, 171, 173, 175, 177, 179, 181, 183, 185};
    if (BasicSteps(pszMsg, cbMsg, hMtx, r0::RTSemMutexRequestNoResume, "RTSemMutexRequestNoResume", s_auNoResume))
        BasicSteps(pszMsg, cbMsg, hMtx, r0::RTSemMutexRequest, "RTSemMutexRequest", s_auResume);
    int rc = r0::RTSemMutexDestroy(hMtx);
    if (!pszMsg[0])
        Failed(pszMsg, cbMsg, rc, "RTSemMutexDestroy", 190);
}

bool TimeIsUp(uint64_t msStart, uint64_t cMsMax)
{
    return r0::RTTimeSystemMilliTS() - msStart > cMsMax;
}

void Test2Do(char *pszMsg, size_t cbMsg, uint64_t msStart, uint64_t cMsMax)
{
    for (unsigned i = 0; i < 200; i++)
    {
        bool const fOdd = i & 1;
        int rc = r0::RTSemMutexRequestNoResume(g_hMtx, fOdd ? DIAG_INDEFINITE_WAIT : 30000);
        if (Failed(pszMsg, cbMsg, rc,
                   fOdd ? "RTSemMutexRequestNoResume(,indef_wait)" : "RTSemMutexRequestNoResume(,30000)",
                   fOdd ? 206 : 211))
            return;
        r0::RTThreadSleep(1);
        if (Failed(pszMsg, cbMsg, r0::RTSemMutexRelease(g_hMtx), "RTSemMutexRelease", 215))
            return;
        if ((i % 16) == 15 && TimeIsUp(msStart, cMsMax))
            return;
    }
}

void Test3Do(char *pszMsg, size_t cbMsg, uint64_t msStart, uint64_t cMsMax)
{
    for (unsigned i = 0; i < 1000000; i++)
    {
        bool const fOdd = i & 1;
        int rc = r0::RTSemMutexRequestNoResume(g_hMtx, fOdd ? DIAG_INDEFINITE_WAIT : 30000);
        if (Failed(pszMsg, cbMsg, rc,
                   fOdd ? "RTSemMutexRequestNoResume(,indef_wait)" : "RTSemMutexRequestNoResume(,30000)",
                   fOdd ? 229 : 234))
            return;
        if (Failed(pszMsg, cbMsg, r0::RTSemMutexRelease(g_hMtx), "RTSemMutexRelease", 237))
            return;
        if ((i % 256) == 255 && TimeIsUp(msStart, cMsMax))
            return;
    }
}

void Test4Do(char *pszMsg, size_t cbMsg, uint64_t msStart, uint64_t cMsMax)
{
    for (unsigned i = 0; i < 1024; i++)
    {
        int rc = r0::RTSemMutexRequestNoResume(g_hMtx, i % 32);
        if (rc != DIAG_VERR_TIMEOUT)
        {
            if (Failed(pszMsg, cbMsg, rc, "RTSemMutexRequestNoResume", 250))
                return;
            r0::RTThreadSleep(1000);
            if (Failed(pszMsg, cbMsg, r0::RTSemMutexRelease(g_hMtx), "RTSemMutexRelease", 254))
                return;
        }
        if (TimeIsUp(msStart, cMsMax))
            return;
    }
}

} // namespace

DIAG_EXPORT int DIAGR0SemMutexSrvReqHandler(SUPDRVSESSION *, uint32_t uOperation, uint64_t u64Arg, DIAGR0REQ *pReq)
{
    size_t cbMsg = 0;
    char *pszMsg = diagR0Msg(pReq, &cbMsg);
    if (!pszMsg)
        return DIAG_VERR_INVALID_PARAMETER;
    if (u64Arg > 120)
    {
        r0::RTStrPrintf(pszMsg, cbMsg, "!Timeout is too large (max 120): %lld", static_cast<long long>(u64Arg));
        return DIAG_VINF_SUCCESS;
    }
    uint64_t const msStart = r0::RTTimeSystemMilliTS();
    uint64_t const cMsMax = u64Arg * 1000;
    switch (uOperation)
    {
        case DIAGR0SEMMUTEX_SANITY_OK:
            break;
        case DIAGR0SEMMUTEX_SANITY_FAILURE:
            r0::RTStrPrintf(pszMsg, cbMsg, "!42failure42%1024s", "");
            break;
        case DIAGR0SEMMUTEX_BASIC:
            Basic(pszMsg, cbMsg);
            break;
        case DIAGR0SEMMUTEX_TEST2_SETUP:
        case DIAGR0SEMMUTEX_TEST3_SETUP:
        case DIAGR0SEMMUTEX_TEST4_SETUP:
            Failed(pszMsg, cbMsg, r0::RTSemMutexCreate(&g_hMtx), "RTSemMutexCreate", 197);
            break;
        case DIAGR0SEMMUTEX_TEST2_DO:
            Test2Do(pszMsg, cbMsg, msStart, cMsMax);
            break;
        case DIAGR0SEMMUTEX_TEST3_DO:
            Test3Do(pszMsg, cbMsg, msStart, cMsMax);
            break;
        case DIAGR0SEMMUTEX_TEST4_DO:
            Test4Do(pszMsg, cbMsg, msStart, cMsMax);
            break;
        case DIAGR0SEMMUTEX_TEST2_CLEANUP:
        case DIAGR0SEMMUTEX_TEST3_CLEANUP:
        case DIAGR0SEMMUTEX_TEST4_CLEANUP:
        {
            int rc = r0::RTSemMutexDestroy(g_hMtx);
            g_hMtx = nullptr;
            Failed(pszMsg, cbMsg, rc, "RTSemMutexDestroy", 266);
            break;
        }
        default:
            r0::RTStrPrintf(pszMsg, cbMsg, "!Unknown test #%d", int(uOperation));
            break;
    }
    return DIAG_VINF_SUCCESS;
}
