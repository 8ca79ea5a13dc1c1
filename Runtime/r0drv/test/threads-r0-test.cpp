// Kernel threads: system threads in the registry, waiting, user events, types, no adoption and
// the registry's teardown report.
#include "r0-fixture.h"

#include <rt/assert.h>
#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/thread.h>

#include <atomic>
#include <string>

namespace {

using R0Threads = R0Kernel;

struct Seen
{
    RTTHREAD hSelf = NIL_RTTHREAD;
    RTTHREAD hArg = NIL_RTTHREAD;
    std::string strName;
    RTNATIVETHREAD hNative = NIL_RTNATIVETHREAD;
    std::atomic<bool> fRecorded{false};

    void WaitRecorded() const
    {
        while (!fRecorded.load())
            RTThreadSleep(1);
    }
};

int recordSelf(RTTHREAD hThreadSelf, void *pvUser)
{
    auto *p = static_cast<Seen *>(pvUser);
    p->hArg = hThreadSelf;
    p->hSelf = RTThreadSelf();
    p->strName = RTThreadSelfName() ? RTThreadSelfName() : "";
    p->hNative = RTThreadNativeSelf();
    p->fRecorded = true;
    // Wait to be told to end, so the creator sees the thread registered and running.
    RTThreadUserWait(hThreadSelf, RT_INDEFINITE_WAIT);
    return 42;
}

int quick(RTTHREAD, void *)
{
    return 7;
}

TEST_F(R0Threads, SystemThreadsAreRegisteredWaitedForAndForgotten)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        // The caller is a system thread the runtime did not make: unknown, and never adopted.
        EXPECT_EQ(RTThreadSelf(), NIL_RTTHREAD);
        EXPECT_EQ(RTThreadSelfAutoAdopt(), NIL_RTTHREAD);
        EXPECT_EQ(RTThreadSelfName(), nullptr);

        Seen seen;
        RTTHREAD hThread = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadCreate(&hThread, recordSelf, &seen, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                 "worker"),
                  VINF_SUCCESS);
        seen.WaitRecorded();
        EXPECT_EQ(RTThreadGetState(hThread), RTTHREADSTATE_RUNNING);
        EXPECT_STREQ(RTThreadGetName(hThread), "worker");
        EXPECT_EQ(RTThreadFromNative(RTThreadGetNative(hThread)), hThread);
        EXPECT_FALSE(RTThreadIsMain(hThread));
        int rcThread = 0;
        EXPECT_EQ(RTThreadWait(hThread, 10, &rcThread), VERR_TIMEOUT);
        ASSERT_EQ(RTThreadUserSignal(hThread), VINF_SUCCESS);
        ASSERT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rcThread), VINF_SUCCESS);
        EXPECT_EQ(rcThread, 42);
        EXPECT_EQ(seen.hSelf, hThread);
        EXPECT_EQ(seen.hArg, hThread);
        EXPECT_EQ(seen.strName, "worker");
        // The thread has left the registry by the time its waiter wakes.
        EXPECT_EQ(RTThreadFromNative(seen.hNative), NIL_RTTHREAD);

        // Not waitable: it cannot be waited for, and its record goes when it ends.
        Seen seen2;
        RTTHREAD hOther = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadCreateF(&hOther, recordSelf, &seen2, 0, RTTHREADTYPE_LOWEST, 0, "other-%d", 2),
                  VINF_SUCCESS);
        EXPECT_STREQ(RTThreadGetName(hOther), "other-2");
        EXPECT_EQ(RTThreadWait(hOther, 0, nullptr), VERR_THREAD_NOT_WAITABLE);
        // Its native handle is known only once it has run: waiting for it to leave the registry
        // before then would end the runtime under a thread that is still starting.
        seen2.WaitRecorded();
        RTThreadUserSignal(hOther);
        while (RTThreadFromNative(seen2.hNative) != NIL_RTTHREAD)
            RTThreadSleep(1);
        RTR0Term();
    });
}

TEST_F(R0Threads, TypesAndKernelPriorities)
{
    static const struct
    {
        RTTHREADTYPE enmType;
        int rcSetType;
    } s_aCases[] = {
        {RTTHREADTYPE_LOWEST, VINF_SUCCESS},
        {RTTHREADTYPE_USER_BELOW_NORMAL, VERR_INVALID_PARAMETER},
        {RTTHREADTYPE_BELOW_DEFAULT, VINF_SUCCESS},
        {RTTHREADTYPE_DEFAULT, VINF_SUCCESS},
        {RTTHREADTYPE_USER_NORMAL_5, VERR_INVALID_PARAMETER},
        {RTTHREADTYPE_USER_NORMAL_7, VERR_INVALID_PARAMETER},
        {RTTHREADTYPE_USER_ABOVE_NORMAL, VERR_INVALID_PARAMETER},
        {RTTHREADTYPE_ABOVE_DEFAULT, VINF_SUCCESS},
        {RTTHREADTYPE_HIGH, VINF_SUCCESS},
        {RTTHREADTYPE_TIMER, VINF_SUCCESS},
        {RTTHREADTYPE_INVALID, VERR_INVALID_PARAMETER},
        {RTTHREADTYPE_END, VERR_INVALID_PARAMETER},
    };
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        Seen seen;
        RTTHREAD hThread = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadCreate(&hThread, recordSelf, &seen, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "typed"),
                  VINF_SUCCESS);
        for (const auto &c : s_aCases)
        {
            RTTHREADTYPE const enmBefore = RTThreadGetType(hThread);
            EXPECT_EQ(RTThreadSetType(hThread, c.enmType), c.rcSetType) << c.enmType;
            // A refused type changes nothing.
            EXPECT_EQ(RTThreadGetType(hThread), RT_SUCCESS(c.rcSetType) ? c.enmType : enmBefore) << c.enmType;
        }
        RTThreadUserSignal(hThread);
        ASSERT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);

        // Creation refuses types outside 1 to 11; a refused-but-valid type still makes a thread.
        EXPECT_EQ(RTThreadCreate(nullptr, quick, nullptr, 0, RTTHREADTYPE_INVALID, 0, "t0"), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTThreadCreate(nullptr, quick, nullptr, 0, RTTHREADTYPE_END, 0, "t12"), VERR_INVALID_PARAMETER);
        ASSERT_EQ(RTThreadCreate(&hThread, quick, nullptr, 0, RTTHREADTYPE_USER_NORMAL_6, RTTHREADFLAGS_WAITABLE,
                                 "t6"),
                  VINF_SUCCESS);
        int rcThread = 0;
        ASSERT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rcThread), VINF_SUCCESS);
        EXPECT_EQ(rcThread, 7);
        RTR0Term();
    });
}

TEST_F(R0Threads, TeardownWithThreadsStillRegisteredSaysSo)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        Seen seen;
        RTTHREAD hThread = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadCreate(&hThread, recordSelf, &seen, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "late"),
                  VINF_SUCCESS);
        seen.WaitRecorded();  // in its user wait, away from the registry
        ntsim::TakeDbgPrint();
        RTR0Term();
        std::string const strOut = ntsim::TakeDbgPrint();
        EXPECT_EQ(strOut.rfind("WARNING: g_ThreadTree=", 0), 0u) << strOut;
        EXPECT_EQ(strOut.back(), '\n');

        // The thread still ends and is waited for normally.
        RTThreadUserSignal(hThread);
        EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
    });
}

} // namespace
