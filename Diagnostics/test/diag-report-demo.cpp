// A program on the report interface whose behaviour the frame tests pick by its argument:
//   two-failures  two failed checks, one with details
//   checks        the three record shapes with a given line number
//   skip          skipped with a reason
//   worker        a failure recorded by a worker thread through its default instance
//   overrun       writes one byte past a tail-guarded block
//   underrun      writes one byte before a head-guarded block
//   levels        one line at each printing level and a value
#include <rt/err.h>
#include <rt/test.h>

#include <cstring>
#include <thread>

namespace {

void twoFailures()
{
    RTTestISub("first");
    RTTestIFailed("the first failure: %Rrc", VERR_BUFFER_OVERFLOW);
    RTTestISub("second");
    RTTESTI_CHECK(1 + 1 == 3);
    RTTestIFailureDetails("i=%#x\n", 42);
    RTTestISub("third");
    RTTESTI_CHECK(1 + 1 == 2);
}

void checks()
{
    RTTestCheckRc(NIL_RTTEST, 1234, "RTStrCopy(psz, 4, \"abcd\")", VERR_BUFFER_OVERFLOW, VINF_SUCCESS);
    RTTestCheckSuccess(NIL_RTTEST, 77, "RTFileOpen(&hFile)", VERR_FILE_NOT_FOUND);
    RTTestCheck(NIL_RTTEST, 9, "cArgs == 12", false);
    RTTestCheckRc(NIL_RTTEST, 10, "held", VERR_BUFFER_OVERFLOW, VERR_BUFFER_OVERFLOW);
    RTTestCheckSuccess(NIL_RTTEST, 11, "held", VINF_SUCCESS);
    RTTestCheck(NIL_RTTEST, 12, "held", true);
}

void worker(RTTEST hTest)
{
    // Without a default the worker's record goes nowhere; after RTTestSetDefault it counts.
    int rcWithoutDefault = VINF_SUCCESS;
    std::thread Worker([hTest, &rcWithoutDefault] {
        rcWithoutDefault = RTTestIFailed("lost");
        RTTestSetDefault(hTest, nullptr);
        RTTestIFailed("recorded by the worker");
    });
    Worker.join();
    if (rcWithoutDefault != VERR_INVALID_HANDLE)
        RTTestFailed(hTest, "a worker without a default instance got %Rrc", rcWithoutDefault);
    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "errors: %u\n", RTTestErrorCount(hTest));
}

void levels()
{
    for (int iLevel = RTTESTLVL_ALWAYS; iLevel <= RTTESTLVL_LISTING; iLevel++)
        RTTestIPrintf(iLevel, "level %d\n", iLevel);
    RTTestIPrintf(RTTESTLVL_ALWAYS, "two pieces, ");
    RTTestIPrintf(RTTESTLVL_ALWAYS, "one line\n");
    RTTestIValue("throughput", 1234, RTTESTUNIT_KILOBYTES_PER_SEC);
}

} // namespace

int main(int argc, char **argv)
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-report-demo", &hTest))
        return rcExit;
    RTTestBanner(hTest);
    const char *pszMode = argc > 1 ? argv[1] : "";

    if (!std::strcmp(pszMode, "two-failures"))
        twoFailures();
    else if (!std::strcmp(pszMode, "checks"))
        checks();
    else if (!std::strcmp(pszMode, "skip"))
        return RTTestSkipAndDestroy(hTest, "nothing to check on this host");
    else if (!std::strcmp(pszMode, "worker"))
        worker(hTest);
    else if (!std::strcmp(pszMode, "overrun") || !std::strcmp(pszMode, "underrun"))
    {
        bool const fHead = !std::strcmp(pszMode, "underrun");
        auto *pb = static_cast<volatile char *>(fHead ? RTTestGuardedAllocHead(hTest, 4) : RTTestGuardedAllocTail(hTest, 4));
        if (!pb)
            return RTTestIFailedRc(1, "no guarded block");
        for (int i = 0; i < 4; i++)
            pb[i] = 'x';
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "the four bytes are writable\n");
        pb[fHead ? -1 : 4] = 'x';
        RTTestIFailed("the stray write did not fault");
    }
    else if (!std::strcmp(pszMode, "levels"))
        levels();
    else
        RTTestIFailed("unknown mode '%s'", pszMode);

    return RTTestSummaryAndDestroy(hTest);
}
