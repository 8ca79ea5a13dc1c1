// Threads: creation, waiting, adoption, names, types, states, the user event and TLS.
#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/thread.h>
#include <rt/tls.h>

#include "../common/misc/thread-internal.h"
#include "sync-test-util.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns the pointer argument back into a number and returns it as the exit code, so a thread
// started with the pointer value 3 ends with 3. The cast goes through intptr_t because a pointer
// can be wider than int.
int returnArgument(RTTHREAD, void *pvUser)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(pvUser));
}

/** Blocks until the event it gets is signalled. */
int waitForEvent(RTTHREAD, void *pvUser)
{
    // The wait's status becomes the exit code. While blocked here the thread shows the state
    // RTTHREADSTATE_EVENT_MULTI, which a test can poll for.
    return RTSemEventMultiWait(static_cast<RTSEMEVENTMULTI>(pvUser), RT_INDEFINITE_WAIT);
}

TEST(SyncThread, WaitableThreadGivesItsResultOnce)
{
    RTSEMEVENTMULTI hGo;
    ASSERT_EQ(RTSemEventMultiCreate(&hGo), VINF_SUCCESS);
    RTTHREAD hThread = NIL_RTTHREAD;
    // The thread cannot return 42 before hGo is signalled, so the first wait below is certain to
    // find it still running.
    ASSERT_EQ(RTThreadCreate(&hThread, [](RTTHREAD, void *pv) {
                  RTSemEventMultiWait(static_cast<RTSEMEVENTMULTI>(pv), RT_INDEFINITE_WAIT);
                  return 42;
              }, hGo, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "answer"), VINF_SUCCESS);
    // Keeps the record alive across the second wait.
    ASSERT_GT(rtThreadRetain(hThread), 0u);

    int rc = 0;
    EXPECT_EQ(RTThreadWait(hThread, 0, &rc), VERR_TIMEOUT);   // still waitable afterwards
    EXPECT_EQ(RTSemEventMultiSignal(hGo), VINF_SUCCESS);
    EXPECT_EQ(RTThreadWait(hThread, 60000, &rc), VINF_SUCCESS);
    EXPECT_EQ(rc, 42);
    EXPECT_EQ(RTThreadWait(hThread, 60000, &rc), VERR_THREAD_NOT_WAITABLE);
    // Gives back the reference taken above, now that the refused second wait no longer needs the
    // record.
    rtThreadRelease(hThread);

    // Without the flag there is nothing to wait for.
    RTSemEventMultiReset(hGo);
    // The event stays signalled after the first part, so it had to be reset; otherwise this thread
    // would run straight through its wait.
    ASSERT_EQ(RTThreadCreate(&hThread, waitForEvent, hGo, 0, RTTHREADTYPE_DEFAULT, 0, "plain"), VINF_SUCCESS);
    ASSERT_GT(rtThreadRetain(hThread), 0u);
    // Refused for the missing flag and not reported as a timeout, although the thread may still be
    // running.
    EXPECT_EQ(RTThreadWait(hThread, 0, &rc), VERR_THREAD_NOT_WAITABLE);
    ASSERT_TRUE(waitUntil([&] { return RTThreadGetState(hThread) == RTTHREADSTATE_EVENT_MULTI; }));
    EXPECT_EQ(RTSemEventMultiSignal(hGo), VINF_SUCCESS);
    // With no wait possible, polling the state is how the end is seen here. The retained reference
    // keeps the record readable after the thread has finished.
    ASSERT_TRUE(waitUntil([&] { return RTThreadGetState(hThread) == RTTHREADSTATE_TERMINATED; }));
    rtThreadRelease(hThread);
    // Comes after the thread is seen terminated, because the thread blocks on this event.
    RTSemEventMultiDestroy(hGo);
}

TEST(SyncThread, CreateChecksItsArguments)
{
    struct Case { const char *pszName; PFNRTTHREAD pfn; RTTHREADTYPE enmType; uint32_t fFlags; };
    // Each row has exactly one bad value and is otherwise valid, so a refusal can only come from
    // that value.
    static const Case s_aCases[] = {
        { "0123456789abcdef", returnArgument, RTTHREADTYPE_DEFAULT, 0 },   // 16 characters
        { "", returnArgument, RTTHREADTYPE_DEFAULT, 0 },
        { nullptr, returnArgument, RTTHREADTYPE_DEFAULT, 0 },
        { "ok", nullptr, RTTHREADTYPE_DEFAULT, 0 },
        { "ok", returnArgument, RTTHREADTYPE_DEFAULT, 2 },
        { "ok", returnArgument, RTTHREADTYPE_INVALID, 0 },
        { "ok", returnArgument, RTTHREADTYPE_END, 0 },
    };
    for (const Case &c : s_aCases)
    {
        RTTHREAD hThread = NIL_RTTHREAD;
        // All rows share this line, so the message names the failing one. A null name is replaced
        // because it cannot be streamed as a string.
        EXPECT_EQ(RTThreadCreate(&hThread, c.pfn, nullptr, 0, c.enmType, c.fFlags, c.pszName), VERR_INVALID_PARAMETER)
            << (c.pszName ? c.pszName : "(null)") << " " << c.enmType << " " << c.fFlags;
    }
    RTTHREAD hThread = NIL_RTTHREAD;
    // The format string has only 12 characters, so the length has to be checked on the formatted
    // name.
    EXPECT_EQ(RTThreadCreateF(&hThread, returnArgument, nullptr, 0, RTTHREADTYPE_DEFAULT, 0, "0123456789%u", 1234567890u),
              VERR_INVALID_PARAMETER);   // 20 characters once formatted
    EXPECT_EQ(RTThreadCreate(&hThread, returnArgument, nullptr, UINT64_C(0xFFFFFFFF), RTTHREADTYPE_DEFAULT, 0, "big"),
              VERR_INVALID_PARAMETER);

    // Ten digits plus "abcde" make 15 characters, one fewer than the refused name in the table.
    ASSERT_EQ(RTThreadCreateF(&hThread, returnArgument, reinterpret_cast<void *>(3), 64 * 1024, RTTHREADTYPE_TIMER,
                              RTTHREADFLAGS_WAITABLE, "0123456789%s", "abcde"), VINF_SUCCESS);
    // The thread may already have ended, but it is waitable and not yet waited for, so its record
    // and name are still there.
    EXPECT_STREQ(RTThreadGetName(hThread), "0123456789abcde");
    int rc = 0;
    EXPECT_EQ(RTThreadWait(hThread, 60000, &rc), VINF_SUCCESS);
    EXPECT_EQ(rc, 3);
}

TEST(SyncThread, IdentityAndRegistry)
{
    // NIL until the thread stores its own id, which tells the main thread that the lookups below
    // can start.
    std::atomic<RTNATIVETHREAD> NativeInside{NIL_RTNATIVETHREAD};
    std::atomic<bool> fDone{false};
    TestThread Thread([&] {
        EXPECT_TRUE(RTThreadIsSelfKnown());
        EXPECT_TRUE(RTThreadIsSelfAlive());
        EXPECT_STREQ(RTThreadSelfName(), "ident");
        NativeInside = RTThreadNativeSelf();
        // Keeps the thread alive, and so in the registry, while the main thread looks it up and
        // renames it.
        waitUntil([&] { return fDone.load(); });
        return VINF_SUCCESS;
    }, "ident");
    ASSERT_TRUE(waitUntil([&] { return NativeInside.load() != NIL_RTNATIVETHREAD; }));
    EXPECT_EQ(RTThreadGetNative(Thread.handle()), NativeInside.load());
    EXPECT_EQ(RTThreadFromNative(NativeInside.load()), Thread.handle());
    EXPECT_FALSE(RTThreadIsMain(Thread.handle()));
    // The 16 character limit seen at creation holds for renaming too.
    EXPECT_EQ(RTThreadSetName(Thread.handle(), "0123456789abcdef"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTThreadSetName(Thread.handle(), "renamed"), VINF_SUCCESS);
    EXPECT_STREQ(RTThreadGetName(Thread.handle()), "renamed");
    fDone = true;
    // After the join the handle is no longer used; the lookup that follows goes by the saved
    // native id.
    Thread.join();
    // Terminated threads leave the registry (right after signalling their end).
    EXPECT_TRUE(waitUntil([&] { return RTThreadFromNative(NativeInside.load()) == NIL_RTTHREAD; }));

    // The main thread: adopted by the registry's initialisation.
    EXPECT_TRUE(RTThreadIsInitialized());
    RTTHREAD const hMain = RTThreadSelf();
    ASSERT_NE(hMain, NIL_RTTHREAD);
    EXPECT_STREQ(RTThreadGetName(hMain), "main");
    EXPECT_TRUE(RTThreadIsMain(hMain));
    EXPECT_EQ(RTThreadGetType(hMain), RTTHREADTYPE_DEFAULT);
    // A repeated init reports a success status of its own, which is why other tests check for a
    // result of at least 0 and not for one exact code.
    EXPECT_EQ(rtThreadInit(), VINF_ALREADY_INITIALIZED);
}

TEST(SyncThread, AdoptionNamesAndDetach)
{
    // Lets this test run alone or after others: the registry is ready whether this call
    // initialises it or finds it done.
    ASSERT_EQ(rtThreadInit() >= 0, true);
    RTTHREAD hDummy;
    std::vector<std::string> aNames;
    std::vector<RTNATIVETHREAD> aNatives;
    for (int i = 0; i < 10; i++)
    {
        // A std::thread starts out unknown to the runtime. It is joined within the same statement,
        // so the threads run one at a time, the vectors need no lock and the adoption order is
        // fixed.
        std::thread([&] {
            EXPECT_EQ(RTThreadSelf(), NIL_RTTHREAD);
            // Adoption refuses the waitable flag and must leave the thread unknown. It must not
            // use up an adoption number either, since the names checked below rise by exactly one
            // per thread.
            EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, nullptr, &hDummy), VERR_INVALID_PARAMETER);
            RTTHREAD hFirst = NIL_RTTHREAD, hSecond = NIL_RTTHREAD;
            EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, nullptr, &hFirst), VINF_SUCCESS);
            // The thread is already known, so this returns the existing handle. The name "other"
            // is not taken over: the name collected below must still be the generated one.
            EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_LOWEST, 0, "other", &hSecond), VINF_SUCCESS);
            EXPECT_EQ(hFirst, hSecond);
            EXPECT_EQ(RTThreadSelfAutoAdopt(), hFirst);
            EXPECT_EQ(RTThreadGetState(hFirst), RTTHREADSTATE_RUNNING);
            aNames.emplace_back(RTThreadSelfName());
            aNatives.push_back(RTThreadNativeSelf());
        }).join();
    }
    // Consecutive adoption numbers in upper-case hexadecimal.
    unsigned uFirst = 0;
    // The first number is read and not assumed, because other adoptions in this process may have
    // come earlier.
    ASSERT_EQ(std::sscanf(aNames[0].c_str(), "ALIEN-%X", &uFirst), 1) << aNames[0];
    for (unsigned i = 0; i < aNames.size(); i++)
    {
        char szExpected[32];
        // For example, if the first name is ALIEN-9, the next must be ALIEN-A and not ALIEN-10.
        std::snprintf(szExpected, sizeof(szExpected), "ALIEN-%X", uFirst + i);
        EXPECT_EQ(aNames[i], szExpected);
    }
    // An adopted thread that ends is taken out of the registry.
    for (RTNATIVETHREAD Native : aNatives)
        EXPECT_EQ(RTThreadFromNative(Native), NIL_RTTHREAD);

    std::thread([] {
        // Called on a thread that was never adopted, this adopts it instead of returning NIL as
        // RTThreadSelf does.
        RTTHREAD hSelf = RTThreadSelfAutoAdopt();
        ASSERT_NE(hSelf, NIL_RTTHREAD);
        // A search limited to position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(std::string(RTThreadSelfName()).rfind("ALIEN-", 0), 0u);
        EXPECT_FALSE(RTThreadIsMain(hSelf));
    }).join();
}

TEST(SyncThread, TypesAndPriorities)
{
    EXPECT_EQ(RTProcGetPriority(), 1u);
    // Both 0 and 6 are refused, while 3 is accepted further down.
    EXPECT_EQ(RTProcSetPriority(0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTProcSetPriority(6), VERR_INVALID_PARAMETER);

    std::atomic<bool> fEnd{false};
    // Nice values run from -20 to 19, so -100 can only mean that the thread has not measured yet.
    std::atomic<int> iNice{-100};
    TestThread Thread([&] {
        // The type selects a nice value: lowest is 10 (lowering needs no privilege).
        errno = 0;
        // On Linux the nice value belongs to the single thread and 0 means the caller, so this has
        // to run inside the thread under test.
        iNice = getpriority(PRIO_PROCESS, 0);
        waitUntil([&] { return fEnd.load(); });
        return VINF_SUCCESS;
    }, "typed", RTTHREADTYPE_LOWEST);
    ASSERT_TRUE(waitUntil([&] { return iNice.load() != -100; }));
    EXPECT_EQ(iNice.load(), 10);
    EXPECT_EQ(RTThreadGetType(Thread.handle()), RTTHREADTYPE_LOWEST);
    EXPECT_EQ(RTThreadSetType(Thread.handle(), RTTHREADTYPE_INVALID), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTThreadSetType(Thread.handle(), RTTHREADTYPE_END), VERR_INVALID_PARAMETER);
    // A raise the kernel may refuse still counts as success.
    EXPECT_EQ(RTThreadSetType(Thread.handle(), RTTHREADTYPE_HIGH), VINF_SUCCESS);
    // The recorded type changes even if the kernel refused the raise.
    EXPECT_EQ(RTThreadGetType(Thread.handle()), RTTHREADTYPE_HIGH);
    EXPECT_EQ(RTProcSetPriority(3), VINF_SUCCESS);
    EXPECT_EQ(RTProcGetPriority(), 3u);
    fEnd = true;
    // Terminated but still held (waitable, not yet waited for).
    ASSERT_TRUE(waitUntil([&] { return RTThreadGetState(Thread.handle()) == RTTHREADSTATE_TERMINATED; }));
    // Must come before the join: the handle is usable here because the result has not been fetched
    // yet.
    EXPECT_EQ(RTThreadSetType(Thread.handle(), RTTHREADTYPE_DEFAULT), VERR_THREAD_IS_DEAD);
    EXPECT_EQ(Thread.join(), VINF_SUCCESS);
}

TEST(SyncThread, UserEventHandshake)
{
    // The thread may finish before the main thread gets to its first wait. Its handle stays usable
    // because TestThread creates waitable threads and this one is joined last.
    TestThread Thread([] {
        RTTHREAD const hSelf = RTThreadSelf();
        EXPECT_EQ(RTThreadUserSignal(hSelf), VINF_SUCCESS);
        return VINF_SUCCESS;
    });
    // A signal given before the wait is not lost, and stays until reset.
    EXPECT_EQ(RTThreadUserWait(Thread.handle(), 60000), VINF_SUCCESS);
    EXPECT_EQ(RTThreadUserWait(Thread.handle(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTThreadUserReset(Thread.handle()), VINF_SUCCESS);
    // The thread signals only once, and that signal was seen before the reset, so nothing can set
    // the event again and this must time out.
    EXPECT_EQ(RTThreadUserWaitNoResume(Thread.handle(), 0), VERR_TIMEOUT);
    EXPECT_EQ(Thread.join(), VINF_SUCCESS);
}

TEST(SyncThread, BlockingMarks)
{
    ASSERT_EQ(rtThreadInit() >= 0, true);
    RTTHREAD const hSelf = RTThreadSelf();
    // Marks the calling thread as blocked without really blocking it. The state and the sleeping
    // mark are separate, so the test reads both.
    RTThreadBlocking(hSelf, RTTHREADSTATE_EVENT, true);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_EVENT);
    EXPECT_EQ(RTThreadGetReallySleeping(hSelf), RTTHREADSTATE_EVENT);
    RTThreadUnblocked(hSelf, RTTHREADSTATE_CRITSECT);   // another state: only the byte clears
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_EVENT);
    EXPECT_EQ(RTThreadGetReallySleeping(hSelf), RTTHREADSTATE_RUNNING);
    // Now the state matches the one that was set, so it goes back to running as well.
    RTThreadUnblocked(hSelf, RTTHREADSTATE_EVENT);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
    // There is no result to check; the call only has to accept a NIL handle without crashing.
    RTThreadBlocking(NIL_RTTHREAD, RTTHREADSTATE_EVENT, true);

    EXPECT_STREQ(RTThreadStateName(RTTHREADSTATE_EVENT), "EVENT");
    EXPECT_STREQ(RTThreadStateName(RTTHREADSTATE_SPIN_MUTEX), "SPIN_MUTEX");
    // A value without a name gives a fixed text and not a null pointer, so the result can be
    // printed directly.
    EXPECT_STREQ(RTThreadStateName(static_cast<RTTHREADRUNSTATE>(13)), "UnknownThreadState");
}

TEST(SyncThread, BadHandles)
{
    FakeHandle Dead;   // zeroes: no live magic anywhere
    // Covers a tiny misaligned address, the highest address, the first one beyond 47 bits, and
    // readable memory holding only zeroes.
    std::vector<RTTHREAD> aBad = { reinterpret_cast<RTTHREAD>(1), reinterpret_cast<RTTHREAD>(~uintptr_t(0)),
                                   reinterpret_cast<RTTHREAD>(uintptr_t(1) << 47), Dead.as<RTTHREAD>() };
    for (RTTHREAD hBad : aBad)
    {
        // Functions without a status code answer with a neutral value such as null, INVALID, NIL
        // or false; the others return VERR_INVALID_HANDLE.
        EXPECT_EQ(RTThreadGetName(hBad), nullptr);
        EXPECT_EQ(RTThreadGetType(hBad), RTTHREADTYPE_INVALID);
        EXPECT_EQ(RTThreadGetState(hBad), RTTHREADSTATE_INVALID);
        EXPECT_EQ(RTThreadGetReallySleeping(hBad), RTTHREADSTATE_INVALID);
        EXPECT_EQ(RTThreadGetNative(hBad), NIL_RTNATIVETHREAD);
        EXPECT_FALSE(RTThreadIsMain(hBad));
        EXPECT_EQ(RTThreadWait(hBad, 0, nullptr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadUserSignal(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadUserWait(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadSetName(hBad, "x"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadSetType(hBad, RTTHREADTYPE_DEFAULT), VERR_INVALID_HANDLE);
        EXPECT_EQ(rtThreadAlert(hBad), VERR_INVALID_HANDLE);
    }
}

TEST(SyncThread, PlatformServices)
{
    RTCPUSET Set;
    ASSERT_EQ(RTThreadGetAffinity(&Set), VINF_SUCCESS);
    EXPECT_NE(Set.bmSet[0], 0u);
    // The CPUs this thread may use are all expected in the first word of the set.
    EXPECT_EQ(Set.bmSet[1] | Set.bmSet[2] | Set.bmSet[3], 0u);
    // Sets the affinity just read, so it asks for no CPU the thread did not already have, and the
    // second read must give the same set.
    EXPECT_EQ(RTThreadSetAffinity(&Set), VINF_SUCCESS);
    RTCPUSET Again;
    ASSERT_EQ(RTThreadGetAffinity(&Again), VINF_SUCCESS);
    EXPECT_EQ(Again.bmSet[0], Set.bmSet[0]);
    EXPECT_EQ(RTThreadSetAffinity(nullptr), VINF_SUCCESS);

    // Starts at the largest value so that an output left unwritten is noticed. Zero would not do,
    // as it is a believable time for a short run.
    uint64_t cMsKernel = ~uint64_t(0), cMsUser = ~uint64_t(0);
    EXPECT_EQ(RTThreadGetExecutionTimeMilli(&cMsKernel, &cMsUser), VINF_SUCCESS);
    EXPECT_LT(cMsKernel, ~uint64_t(0));
    EXPECT_LT(cMsUser, ~uint64_t(0));

    uint64_t const cMs = millisOf([] { EXPECT_EQ(RTThreadSleep(20), VINF_SUCCESS); });
    // One millisecond of slack below the 20 requested; the wide upper bound only catches a sleep
    // that runs far too long.
    EXPECT_GE(cMs, 19u);
    EXPECT_LT(cMs, 5000u);
}

TEST(SyncThread, TlsSlots)
{
    RTTLS const iTls = RTTlsAlloc();
    ASSERT_NE(iTls, NIL_RTTLS);
    EXPECT_EQ(RTTlsGet(iTls), nullptr);
    // Only the addresses matter, as two distinct values to store; the numbers are never read.
    int iMine = 1, iTheirs = 2;
    EXPECT_EQ(RTTlsSet(iTls, &iMine), VINF_SUCCESS);
    TestThread Other([&] {
        EXPECT_EQ(RTTlsGet(iTls), nullptr);   // never set in this thread
        EXPECT_EQ(RTTlsSet(iTls, &iTheirs), VINF_SUCCESS);
        EXPECT_EQ(RTTlsGet(iTls), &iTheirs);
        return VINF_SUCCESS;
    });
    // Joined first, so the other thread's set has certainly happened when this thread reads its
    // own value again.
    Other.join();
    EXPECT_EQ(RTTlsGet(iTls), &iMine);
    EXPECT_EQ(RTTlsFree(iTls), VINF_SUCCESS);
    // On the NIL index a get returns null, just like an empty slot, and only the set reports an
    // error.
    EXPECT_EQ(RTTlsGet(NIL_RTTLS), nullptr);
    EXPECT_EQ(RTTlsSet(NIL_RTTLS, &iMine), VERR_INVALID_PARAMETER);
}

} // namespace
