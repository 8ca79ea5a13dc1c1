// Thread preemption in the ring-0 self-check module: the basics, a pending preemption the
// module sees while it spins, and nested disabling.
#include <diag/r0-driver.h>
#include <diag/sup-host.h>

#include <rt/err.h>
#include <rt/thread.h>

namespace {

enum : uint32_t
{
    DIAGR0THREADPREMEPTION_SANITY_OK = 1,
    DIAGR0THREADPREMEPTION_SANITY_FAILURE,
    DIAGR0THREADPREMEPTION_BASIC,
    DIAGR0THREADPREMEPTION_IS_PENDING,
    DIAGR0THREADPREMEPTION_NESTED,
};

} // namespace

int SupHostMain(int, char **)
{
    RTTEST hTest;
    int rc = RTTestInitAndCreate("diagR0ThreadPreemption", &hTest);
    if (rc)
        return rc;
    RTTestBanner(hTest);
    void *pvImageBase = nullptr;
    if ((rc = DiagR0Load(hTest, "diagR0ThreadPreemption", "DIAGR0ThreadPreemptionSrvReqHandler", &pvImageBase,
                         false)) >= 0)
        return rc;
    if ((rc = DIAG_R0_SANITY(hTest, "diagR0ThreadPreemption", DIAGR0THREADPREMEPTION_SANITY_OK,
                             DIAGR0THREADPREMEPTION_SANITY_FAILURE)) >= 0)
        return rc;

    DiagR0Req<256> Req;
    RTTestSub(hTest, "Basics");
    Req.Init();
    rc = DIAG_R0_CALL(hTest, 129, "diagR0ThreadPreemption", DIAGR0THREADPREMEPTION_BASIC, 0, Req);
    if (RT_FAILURE(rc) || (rc == VINF_SUCCESS && DiagR0Answer(hTest, Req.szMsg)))
        return RTTestSummaryAndDestroy(hTest);

    RTThreadSleep(250);

    RTTestSub(hTest, "Pending Preemption");
    for (int i = 0;; i++)
    {
        Req.Init();
        rc = DIAG_R0_CALL(hTest, 151, "diagR0ThreadPreemption", DIAGR0THREADPREMEPTION_IS_PENDING, 0, Req);
        if (rc != VINF_SUCCESS || std::strcmp(Req.szMsg, "cLoops=1\n") != 0 || i >= 64)
            break;
        if (i % 3 == 0)
            RTThreadYield();
    }
    if (RT_FAILURE(rc))
        return RTTestSummaryAndDestroy(hTest);
    if (rc == VINF_SUCCESS)
        DiagR0Answer(hTest, Req.szMsg);

    RTTestSub(hTest, "Nested");
    Req.Init();
    rc = DIAG_R0_CALL(hTest, 173, "diagR0ThreadPreemption", DIAGR0THREADPREMEPTION_NESTED, 0, Req);
    if (rc == VINF_SUCCESS)
        DiagR0Answer(hTest, Req.szMsg);
    return RTTestSummaryAndDestroy(hTest);
}
