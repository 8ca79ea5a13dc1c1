// Ring-0 mutex semaphores in the self-check module: the basics, then three checks in which
// 1, 2, 3 and 9 threads contend for the module's mutex.
#include <diag/r0-driver.h>
#include <diag/sup-host.h>

#include <rt/err.h>
#include <rt/thread.h>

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

RTTEST g_hTest;

struct ThreadArgs
{
    uint32_t enmDo;
    uint32_t cSecs;
};

int worker(RTTHREAD, void *pvUser)
{
    auto const *pArgs = static_cast<const ThreadArgs *>(pvUser);
    uint32_t const enmDo = pArgs->enmDo;
    DiagR0Req<256> Req;
    std::memset(&Req, 0, sizeof(Req));
    Req.Init();
    int rc = DIAG_R0_CALL(g_hTest, 81, "diagR0SemMutex", enmDo, pArgs->cSecs, Req);
    if (rc == VINF_SUCCESS)
        DiagR0Answer(g_hTest, Req.szMsg);
    return VINF_SUCCESS;
}

/** One run of a concurrency check with cThreads threads for cSecs seconds each. */
void concurrencyRun(const char *pszName, uint32_t enmSetup, uint32_t enmDo, uint32_t enmCleanup, unsigned cThreads,
                    uint32_t cSecs)
{
    RTTestSubF(g_hTest, "%s - %u threads", pszName, cThreads);
    RTTHREAD ahThreads[32];
    if (!(cThreads <= sizeof(ahThreads) / sizeof(ahThreads[0])))
    {
        RTTestIFailed("line %u: %s", 108, "cThreads <= RT_ELEMENTS(ahThreads)");
        return;
    }
    DiagR0Req<256> Req;
    Req.Init();
    int rc = DIAG_R0_CALL(g_hTest, 117, "diagR0SemMutex", enmSetup, 0, Req);
    if (rc != VINF_SUCCESS || DiagR0Answer(g_hTest, Req.szMsg))
        return;

    ThreadArgs args{enmDo, cSecs};
    unsigned cStarted = 0;
    for (; cStarted < cThreads; cStarted++)
    {
        rc = RTThreadCreateF(&ahThreads[cStarted], worker, &args, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "test-%u", cStarted);
        if (RT_FAILURE(rc))
        {
            RTTestFailed(g_hTest, "RTThreadCreateF failed: %Rrc", rc);
            break;
        }
    }
    for (unsigned i = 0; i < cStarted; i++)
        RTThreadWait(ahThreads[i], 3600000, nullptr);

    Req.Init();
    rc = DIAG_R0_CALL(g_hTest, 156, "diagR0SemMutex", enmCleanup, 0, Req);
    if (rc == VINF_SUCCESS)
        DiagR0Answer(g_hTest, Req.szMsg);
}

} // namespace

int SupHostMain(int, char **)
{
    int rc = RTTestInitAndCreate("diagR0SemMutex", &g_hTest);
    if (rc)
        return rc;
    RTTestBanner(g_hTest);
    void *pvImageBase = nullptr;
    if ((rc = DiagR0Load(g_hTest, "diagR0SemMutex", "DIAGR0SemMutexSrvReqHandler", &pvImageBase, false)) >= 0)
        return rc;
    if ((rc = DIAG_R0_SANITY(g_hTest, "diagR0SemMutex", DIAGR0SEMMUTEX_SANITY_OK, DIAGR0SEMMUTEX_SANITY_FAILURE)) >= 0)
        return rc;

    RTTestSub(g_hTest, "Basics");
    DiagR0Req<256> Req;
    Req.Init();
    rc = DIAG_R0_CALL(g_hTest, 252, "diagR0SemMutex", DIAGR0SEMMUTEX_BASIC, 0, Req);
    if (rc != VINF_SUCCESS || DiagR0Answer(g_hTest, Req.szMsg))
        return RTTestSummaryAndDestroy(g_hTest);

    static const struct
    {
        const char *pszName;
        uint32_t enmSetup, enmDo, enmCleanup;
    } s_aChecks[] = {
        {"test #2", DIAGR0SEMMUTEX_TEST2_SETUP, DIAGR0SEMMUTEX_TEST2_DO, DIAGR0SEMMUTEX_TEST2_CLEANUP},
        {"test #3", DIAGR0SEMMUTEX_TEST3_SETUP, DIAGR0SEMMUTEX_TEST3_DO, DIAGR0SEMMUTEX_TEST3_CLEANUP},
        {"test #4", DIAGR0SEMMUTEX_TEST4_SETUP, DIAGR0SEMMUTEX_TEST4_DO, DIAGR0SEMMUTEX_TEST4_CLEANUP},
    };
    static const struct
    {
        unsigned cThreads;
        uint32_t cSecs;
    } s_aRuns[] = {{1, 1}, {2, 3}, {3, 3}, {9, 3}};
    for (const auto &check : s_aChecks)
        for (const auto &run : s_aRuns)
            concurrencyRun(check.pszName, check.enmSetup, check.enmDo, check.enmCleanup, run.cThreads, run.cSecs);
    return RTTestSummaryAndDestroy(g_hTest);
}
