// Forking the process: not a check this platform's programs have; the program only says so.
#include <rt/test.h>

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-fork", &hTest))
        return rcExit;
    RTTestBanner(hTest);
    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "Skipped\n");
    return RTTestSummaryAndDestroy(hTest);
}
