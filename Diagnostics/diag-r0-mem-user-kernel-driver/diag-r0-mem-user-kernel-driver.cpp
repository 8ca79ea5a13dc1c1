// Copying between user and kernel memory in the ring-0 self-check module: a good buffer, the
// inaccessible page right after it, and a kernel address.
#include <diag/r0-driver.h>
#include <diag/sup-host.h>

#include <rt/err.h>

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

} // namespace

int SupHostMain(int, char **)
{
    RTTEST hTest;
    int rc = RTTestInitAndCreate("diagR0MemUserKernel", &hTest);
    if (rc)
        return rc;
    RTTestBanner(hTest);

    uint8_t *pbPage = static_cast<uint8_t *>(RTTestGuardedAllocTail(hTest, 4096));
    if (!pbPage)
    {
        RTTestFailed(hTest, "RTTestGuardedAllocTail failed with rc=%Rrc\n", 0);
        return RTTestSummaryAndDestroy(hTest);
    }
    void *pvImageBase = nullptr;
    if ((rc = DiagR0Load(hTest, "diagR0MemUserKernel", "DIAGR0MemUserKernelSrvReqHandler", &pvImageBase, false)) >= 0)
        return rc;
    if ((rc = DIAG_R0_SANITY(hTest, "diagR0MemUserKernel", DIAGR0MEMUSERKERNEL_SANITY_OK,
                             DIAGR0MEMUSERKERNEL_SANITY_FAILURE)) >= 0)
        return rc;

    uintptr_t const uPage = reinterpret_cast<uintptr_t>(pbPage);
    uintptr_t const uImage = reinterpret_cast<uintptr_t>(pvImageBase);
    DiagR0Req<256> Req;
#define RUN_SUB_TEST(pszName, uLine, uOp, u64Arg)                                                                \
    do                                                                                                           \
    {                                                                                                            \
        RTTestSub(hTest, pszName);                                                                               \
        Req.Init();                                                                                              \
        rc = DIAG_R0_CALL(hTest, uLine, "diagR0MemUserKernel", uOp, u64Arg, Req);                                \
        if (RT_FAILURE(rc) || DiagR0Answer(hTest, Req.szMsg))                                                    \
            return RTTestSummaryAndDestroy(hTest);                                                               \
    } while (0)
    RUN_SUB_TEST("Basics", 136, DIAGR0MEMUSERKERNEL_BASIC, uPage);
    RUN_SUB_TEST("Good buffer", 155, DIAGR0MEMUSERKERNEL_GOOD, uPage);
    RUN_SUB_TEST("Bad buffer", 174, DIAGR0MEMUSERKERNEL_BAD, uPage + 4096);
    RUN_SUB_TEST("Kernel buffer", 193, DIAGR0MEMUSERKERNEL_INVALID_ADDRESS, uImage);
#undef RUN_SUB_TEST
    return RTTestSummaryAndDestroy(hTest);
}
