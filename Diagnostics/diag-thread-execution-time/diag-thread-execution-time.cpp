// The kernel and user processor time the runtime reports for threads that spin for a second.
// The figures are printed, not judged.
#include <rt/err.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <atomic>
#include <iterator>

namespace {

RTTEST g_hTest;
std::atomic<uint64_t> g_kernel;
std::atomic<uint64_t> g_user;

void addTo(std::atomic<uint64_t> &uSum, uint64_t uAdd)
{
    uint64_t uOld = uSum.load();
    while (!uSum.compare_exchange_weak(uOld, uOld + uAdd))
    {
    }
}

int testThread(RTTHREAD, void *)
{
    RTTestSetDefault(g_hTest, nullptr);
    uint64_t const u64Start = RTTimeMilliTS();
    uint64_t kernel1 = 0, user1 = 0;
    RTThreadGetExecutionTimeMilli(&kernel1, &user1);
    while (RTTimeMilliTS() - u64Start < 1000)
    {
    }
    uint64_t kernel2 = 0, user2 = 0;
    RTThreadGetExecutionTimeMilli(&kernel2, &user2);
    RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "kernel = %4lldms, user = %4lldms\n",
                 static_cast<long long>(kernel2 - kernel1), static_cast<long long>(user2 - user1));
    addTo(g_kernel, kernel2);
    addTo(g_user, user2);
    return VINF_SUCCESS;
}

void test1()
{
    RTTestSub(g_hTest, "Interrupt RTThreadSleep");
    RTTHREAD hThread[16];
    for (unsigned i = 0; i < std::size(hThread); i++)
        if (!RTTESTI_CHECK_RC_OK(RTThreadCreate(&hThread[i], testThread, NULL, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "test")))
        {
            // The threads already started end on their own within a second.
            for (unsigned j = 0; j < i; j++)
                RTThreadWait(hThread[j], RT_INDEFINITE_WAIT, nullptr);
            return;
        }
    RTThreadSleep(500);
    RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "Waiting for %dms ...\n", 1000);
    RTThreadSleep(1000);
    for (RTTHREAD hOne : hThread)
        RTTESTI_CHECK_RC_OK(RTThreadWait(hOne, RT_INDEFINITE_WAIT, nullptr));
    RTTestPrintf(g_hTest, RTTESTLVL_ALWAYS, "sum kernel = %lldms, sum user = %lldms\n",
                 static_cast<long long>(g_kernel.load()), static_cast<long long>(g_user.load()));
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-thread-execution-time", &g_hTest))
        return rcExit;
    test1();
    return RTTestSummaryAndDestroy(g_hTest);
}
