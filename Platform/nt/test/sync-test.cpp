// Waits, alerts, user APCs, time-outs, system threads, and the blocking and lock checks.
#include "nt-fixture.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using NtSync = NtKernel;

struct Waiter
{
    KEVENT event;
    KEVENT started;
    std::atomic<PKTHREAD> pThread{nullptr};
    std::atomic<NTSTATUS> rc{-1};
    KPROCESSOR_MODE mode = UserMode;
    BOOLEAN fAlertable = TRUE;
};

void WaitThread(PVOID pv)
{
    auto *w = static_cast<Waiter *>(pv);
    w->pThread = KeGetCurrentThread();
    KeSetEvent(&w->started, 0, FALSE);
    w->rc = KeWaitForSingleObject(&w->event, Executive, w->mode, w->fAlertable, nullptr);
}

NTSTATUS RunWaiter(Waiter &w, void (*interrupt)(PKTHREAD))
{
    KeInitializeEvent(&w.event, NotificationEvent, FALSE);
    KeInitializeEvent(&w.started, NotificationEvent, FALSE);
    HANDLE h;
    EXPECT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WaitThread, &w), STATUS_SUCCESS);
    KeWaitForSingleObject(&w.started, Executive, KernelMode, FALSE, nullptr);
    interrupt(w.pThread);
    PVOID pvThread;
    EXPECT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pvThread, nullptr), STATUS_SUCCESS);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10LL * 1000 * 10000;   // a hang fails after 10 s instead of blocking
    EXPECT_EQ(KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, &timeout), STATUS_WAIT_0);
    ObDereferenceObject(pvThread);
    ZwClose(h);
    return w.rc;
}

TEST_F(NtSync, AlertsAndApcsEndAlertableWaits)
{
    struct Case
    {
        KPROCESSOR_MODE mode;
        void (*interrupt)(PKTHREAD);
        NTSTATUS rc;
    };
    static const Case s_aCases[] = {
        {UserMode, [](PKTHREAD t) { KeAlertThread(t, UserMode); }, STATUS_ALERTED},
        {KernelMode, [](PKTHREAD t) { KeAlertThread(t, KernelMode); }, STATUS_ALERTED},
        {UserMode, [](PKTHREAD t) { ntsim::QueueUserApc(t); }, STATUS_USER_APC},
    };
    for (const Case &c : s_aCases)
    {
        Waiter w;
        w.mode = c.mode;
        EXPECT_EQ(RunWaiter(w, c.interrupt), c.rc);
    }
}

TEST_F(NtSync, RelativeTimeoutExpires)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10 * 10000;        // 10 ms
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, UserMode, TRUE, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));

    // A synchronisation event satisfies one wait and resets.
    KeSetEvent(&event, 0, FALSE);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST_F(NtSync, MultipleObjectsAndMutexes)
{
    KEVENT e1, e2;
    KSEMAPHORE sem;
    KMUTEX mutex;
    KeInitializeEvent(&e1, NotificationEvent, FALSE);
    KeInitializeEvent(&e2, NotificationEvent, TRUE);
    KeInitializeSemaphore(&sem, 1, 2);
    KeInitializeMutex(&mutex, 0);
    LARGE_INTEGER poll{};
    PVOID apv[3] = {&e1, &e2, &sem};
    EXPECT_EQ(KeWaitForMultipleObjects(3, apv, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_WAIT_0 + 1);
    EXPECT_EQ(KeWaitForMultipleObjects(3, apv, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 1);   // a failed wait-all takes nothing
    KeSetEvent(&e1, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(3, apv, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 0);

    // Recursive kernel mutex; fast mutex try-acquire fails while held.
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    FAST_MUTEX fm;
    ExInitializeFastMutex(&fm);
    ExAcquireFastMutex(&fm);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    std::thread([&] { EXPECT_FALSE(ExTryToAcquireFastMutex(&fm)); }).join();
    ExReleaseFastMutex(&fm);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    std::thread([&] {
        EXPECT_TRUE(ExTryToAcquireFastMutex(&fm));
        ExReleaseFastMutex(&fm);
    }).join();
}

TEST_F(NtSync, ChecksFireInsteadOfHanging)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);  // allowed
    std::thread([&] {
        KIRQL o = KeRaiseIrqlToDpcLevel();
        KeReleaseSpinLockFromDpcLevel(&lock);   // not the owner
        KeLowerIrql(o);
    }).join();
    KeReleaseSpinLock(&lock, old);
    std::vector<std::string> failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], "a wait would block at IRQL 2");
    EXPECT_EQ(failures[1], "spin lock released by a thread that does not own it");

    // A bug check records its text and ends the caller's simulated entry.
    EXPECT_EQ(NtGuard([] { KeBugCheckEx(0xDEAD, 1, 2, 3, 4); }), STATUS_INTERNAL_ERROR);
    failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "bug check 0xdead (0x1, 0x2, 0x3, 0x4)");
}

namespace {

void BugCheckFromNoexcept() noexcept
{
    KeBugCheckEx(0xBEEF, 0, 0, 0, 0);
}

} // namespace

TEST_F(NtSync, BugCheckOnASystemThreadEndsOnlyThatThread)
{
    // The bug check comes from a noexcept function: unwinding out of it would end the process.
    HANDLE h = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID) { BugCheckFromNoexcept(); }, nullptr),
              STATUS_SUCCESS);
    PVOID pvThread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pvThread, nullptr), STATUS_SUCCESS);
    ZwClose(h);
    // The thread counts as ended for its waiters.
    EXPECT_EQ(KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(pvThread);
    std::vector<std::string> failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "bug check 0xbeef (0, 0, 0, 0)");
}

TEST_F(NtSync, ProcessEndInterruptsUserWaits)
{
    auto proc = ntsim::CreateProcess();
    struct Ctx
    {
        ntsim::Process *pProc;
        PKEVENT pEvent;
        std::atomic<NTSTATUS> rc{-1};
        KEVENT started;
    } ctx{proc.get(), nullptr, {}, {}};
    KeInitializeEvent(&ctx.started, NotificationEvent, FALSE);
    HANDLE hEvent = proc->CreateEventHandle(&ctx.pEvent);
    ASSERT_NE(hEvent, nullptr);
    std::thread t([&] {
        // Acts for the process: a driver of the process's request waiting in user mode.
        ntsim::ActFor(ctx.pProc->Object());
        PVOID pv;
        EXPECT_EQ(ObReferenceObjectByHandle(hEvent, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &pv, nullptr),
                  STATUS_SUCCESS);
        KeSetEvent(&ctx.started, 0, FALSE);
        ctx.rc = KeWaitForSingleObject(pv, UserRequest, UserMode, FALSE, nullptr);
        ObDereferenceObject(pv);
    });
    KeWaitForSingleObject(&ctx.started, Executive, KernelMode, FALSE, nullptr);
    // The kernel (another process) cannot use the process's handle in user mode.
    PVOID pv;
    EXPECT_EQ(ObReferenceObjectByHandle(hEvent, 0, ExEventObjectType, UserMode, &pv, nullptr), STATUS_INVALID_HANDLE);
    proc->End();
    t.join();
    EXPECT_EQ(ctx.rc.load(), STATUS_USER_APC);
}

TEST_F(NtSync, YieldAndDelay)
{
    EXPECT_EQ(ZwYieldExecution(), STATUS_SUCCESS);
    ntsim::Knobs().fNoYield = true;
    EXPECT_EQ(ZwYieldExecution(), STATUS_NO_YIELD_PERFORMED);
    LARGE_INTEGER delay;
    delay.QuadPart = -2 * 10000;
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    KeAlertThread(KeGetCurrentThread(), KernelMode);
    delay.QuadPart = -10LL * 1000 * 10000;
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, TRUE, &delay), STATUS_ALERTED);
}

} // namespace

namespace {

/** The running clock, as a machine has it: the tick runs and wakes waits only when a timer
 *  fired. */
class NtSyncLive : public NtKernel
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        return cfg;
    }
};

/** Relative NT time-out of the given milliseconds. */
LARGE_INTEGER RelativeMs(int64_t cMs)
{
    LARGE_INTEGER li;
    li.QuadPart = -cMs * 10000;
    return li;
}

/** The waits below have a 30 s guard: a wait whose wake-up was lost sleeps until it, then
 *  finds its object signalled; returning that late is the failure. */
constexpr auto kGuardHit = std::chrono::seconds(29);

} // namespace

TEST_F(NtSyncLive, EveryKindOfWaitEndsOnItsSignalOrItsTimeOut)
{
    // Each wait runs on its own thread with a 30 s guard time-out, so a lost wake-up shows as a
    // wait that slept until its guard instead of a hang; the signal comes from another thread
    // after the wait began, or from the clock. Repeated, so that a signal falls on every step
    // of the wait.
    struct Objects
    {
        KEVENT notification, synchronization;
        KSEMAPHORE semaphore;
        KMUTEX mutex;
        KTIMER timer, periodic;
        FAST_MUTEX fast;
    };
    struct Case
    {
        const char *pszName;
        void (*prepare)(Objects &);          // on the test thread, before the wait
        NTSTATUS (*wait)(Objects &);         // on the waiting thread
        void (*signal)(Objects &);           // on the test thread once the wait began, or null
        NTSTATUS rc;
    };
    static const Case s_aCases[] = {
        {"notification event", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER t = RelativeMs(30000);
             return KeWaitForSingleObject(&o.notification, Executive, KernelMode, FALSE, &t);
         },
         [](Objects &o) { KeSetEvent(&o.notification, 0, FALSE); }, STATUS_WAIT_0},
        {"synchronization event, no time-out", [](Objects &) {},
         [](Objects &o) { return KeWaitForSingleObject(&o.synchronization, Executive, UserMode, FALSE, nullptr); },
         [](Objects &o) { KeSetEvent(&o.synchronization, 0, FALSE); }, STATUS_WAIT_0},
        {"semaphore", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER t = RelativeMs(30000);
             return KeWaitForSingleObject(&o.semaphore, Executive, KernelMode, FALSE, &t);
         },
         [](Objects &o) { KeReleaseSemaphore(&o.semaphore, 0, 1, FALSE); }, STATUS_WAIT_0},
        {"mutex released by its owner",
         [](Objects &o) { KeWaitForSingleObject(&o.mutex, Executive, KernelMode, FALSE, nullptr); },
         [](Objects &o) {
             LARGE_INTEGER t = RelativeMs(30000);
             NTSTATUS rc = KeWaitForSingleObject(&o.mutex, Executive, KernelMode, FALSE, &t);
             if (rc == STATUS_WAIT_0)
                 KeReleaseMutex(&o.mutex, FALSE);
             return rc;
         },
         [](Objects &o) { KeReleaseMutex(&o.mutex, FALSE); }, STATUS_WAIT_0},
        {"any of two, the second signalled", [](Objects &) {},
         [](Objects &o) {
             PVOID apv[2] = {&o.notification, &o.synchronization};
             LARGE_INTEGER t = RelativeMs(30000);
             return KeWaitForMultipleObjects(2, apv, WaitAny, Executive, KernelMode, FALSE, &t, nullptr);
         },
         [](Objects &o) { KeSetEvent(&o.synchronization, 0, FALSE); }, STATUS_WAIT_0 + 1},
        {"all of a timer and an event", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER due = RelativeMs(5);
             KeSetTimer(&o.timer, due, nullptr);
             PVOID apv[2] = {&o.timer, &o.notification};
             LARGE_INTEGER t = RelativeMs(30000);
             return KeWaitForMultipleObjects(2, apv, WaitAll, Executive, KernelMode, FALSE, &t, nullptr);
         },
         [](Objects &o) { KeSetEvent(&o.notification, 0, FALSE); }, STATUS_WAIT_0},
        {"timer fired by the tick, no time-out", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER due = RelativeMs(3);
             KeSetTimer(&o.timer, due, nullptr);
             return KeWaitForSingleObject(&o.timer, Executive, KernelMode, FALSE, nullptr);
         },
         nullptr, STATUS_WAIT_0},
        {"periodic synchronization timer, twice", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER due = RelativeMs(2);
             KeSetTimerEx(&o.periodic, due, 2, nullptr);
             LARGE_INTEGER t = RelativeMs(30000);
             NTSTATUS rc = KeWaitForSingleObject(&o.periodic, Executive, KernelMode, FALSE, &t);
             if (rc == STATUS_WAIT_0)
                 rc = KeWaitForSingleObject(&o.periodic, Executive, KernelMode, FALSE, &t);
             KeCancelTimer(&o.periodic);
             return rc;
         },
         nullptr, STATUS_WAIT_0},
        {"time-out with nothing signalled", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER t = RelativeMs(3);
             return KeWaitForSingleObject(&o.notification, Executive, KernelMode, FALSE, &t);
         },
         nullptr, STATUS_TIMEOUT},
        {"time-out while other objects are signalled", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER t = RelativeMs(3);
             return KeWaitForSingleObject(&o.notification, Executive, KernelMode, FALSE, &t);
         },
         [](Objects &o) {
             for (int i = 0; i < 20; i++)
                 KeReleaseSemaphore(&o.semaphore, 0, 1, FALSE);
         },
         STATUS_TIMEOUT},
        {"delay", [](Objects &) {},
         [](Objects &) {
             LARGE_INTEGER t = RelativeMs(3);
             return KeDelayExecutionThread(KernelMode, FALSE, &t);
         },
         nullptr, STATUS_SUCCESS},
        {"alertable wait ended by an alert", [](Objects &) {},
         [](Objects &o) {
             LARGE_INTEGER t = RelativeMs(30000);
             return KeWaitForSingleObject(&o.notification, Executive, KernelMode, TRUE, &t);
         },
         nullptr, STATUS_ALERTED},
        {"fast mutex given back", [](Objects &o) { ExAcquireFastMutex(&o.fast); },
         [](Objects &o) {
             ExAcquireFastMutex(&o.fast);
             ExReleaseFastMutex(&o.fast);
             return STATUS_SUCCESS;
         },
         [](Objects &o) { ExReleaseFastMutex(&o.fast); }, STATUS_SUCCESS},
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        for (int iRound = 0; iRound < 25; iRound++)
        {
            Objects o;
            KeInitializeEvent(&o.notification, NotificationEvent, FALSE);
            KeInitializeEvent(&o.synchronization, SynchronizationEvent, FALSE);
            KeInitializeSemaphore(&o.semaphore, 0, 100);
            KeInitializeMutex(&o.mutex, 0);
            KeInitializeTimerEx(&o.timer, NotificationTimer);
            KeInitializeTimerEx(&o.periodic, SynchronizationTimer);
            ExInitializeFastMutex(&o.fast);
            c.prepare(o);
            std::atomic<PKTHREAD> pWaiter{nullptr};
            std::atomic<NTSTATUS> rc{-1};
            std::atomic<bool> fDone{false};
            std::chrono::steady_clock::duration took{};
            std::thread waiter([&] {
                pWaiter = KeGetCurrentThread();
                auto const start = std::chrono::steady_clock::now();
                rc = c.wait(o);
                took = std::chrono::steady_clock::now() - start;
                fDone = true;
            });
            while (!pWaiter)
                std::this_thread::yield();
            // The signal lands at a different point of the wait each round: before it blocks,
            // while it watches, or once it sleeps.
            std::this_thread::sleep_for(std::chrono::microseconds(iRound * 20));
            if (c.signal)
                c.signal(o);
            if (c.rc == STATUS_ALERTED)
                KeAlertThread(pWaiter, KernelMode);
            waiter.join();
            EXPECT_EQ(rc.load(), c.rc) << "round " << iRound;
            EXPECT_TRUE(fDone);
            EXPECT_LT(took, kGuardHit) << "round " << iRound << ": the wait slept until its guard";
            KeCancelTimer(&o.timer);
            KeCancelTimer(&o.periodic);
            if (rc.load() != c.rc || took >= kGuardHit)
                break;
        }
    }
}

TEST_F(NtSyncLive, TheTimerThreadSleepsUntilItsNextTimerAndTheClockRunsMeanwhile)
{
    // No timer for half a second: the timer thread wakes at most once a quantum (20 ms), where
    // it woke every millisecond; the clocks and the shared page follow the host's all the same.
    uint64_t const cWakes0 = ntsim::TimerThreadWakeCount();
    ULONGLONG const uInterrupt0 = KeQueryInterruptTime();
    auto const t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t const cWakes = ntsim::TimerThreadWakeCount() - cWakes0;
    ULONGLONG const uInterrupt = KeQueryInterruptTime();
    volatile KSYSTEM_TIME &page = SharedUserData->InterruptTime;
    ULONGLONG const uPage = (ULONGLONG(ULONG(page.High1Time)) << 32) | page.LowPart;
    auto const cElapsed100ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count() / 100;
    EXPECT_LE(cWakes, 60u);
    EXPECT_GE(uInterrupt - uInterrupt0, 5000000u);
    EXPECT_LE(uInterrupt - uInterrupt0, ULONGLONG(cElapsed100ns));
    EXPECT_GE(uPage, uInterrupt);

    // A timer due sooner than the thread's sleep still fires on its time, as do the next ones.
    KTIMER timer;
    KeInitializeTimer(&timer);
    for (int i = 0; i < 5; i++)
    {
        auto const tSet = std::chrono::steady_clock::now();
        KeSetTimer(&timer, RelativeMs(3), nullptr);
        LARGE_INTEGER guard = RelativeMs(30000);
        EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &guard), STATUS_WAIT_0);
        EXPECT_GE(std::chrono::steady_clock::now() - tSet, std::chrono::milliseconds(3));
        EXPECT_LT(std::chrono::steady_clock::now() - tSet, kGuardHit);
    }
}

TEST_F(NtSyncLive, AThreadStayingAtDispatchLevelPastItsQuantumLeavesTheTimerThreadAsleep)
{
    // Five quanta at DISPATCH_LEVEL, in a stall that keeps its processor: the tick sets
    // QuantumEnd once, and the timer thread then sleeps on (it used to wake without pause until
    // the processor came down, taking a host processor from the thread staying up).
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    uint64_t const cWakes0 = ntsim::TimerThreadWakeCount();
    auto const t0 = std::chrono::steady_clock::now();
    KeStallExecutionProcessor(100000);
    auto const took = std::chrono::steady_clock::now() - t0;
    uint64_t const cWakes = ntsim::TimerThreadWakeCount() - cWakes0;
    KeLowerIrql(oldIrql);
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LE(cWakes, 40u) << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(NtSyncLive, TwoThreadsHandingATurnBackAndForthNeverStall)
{
    // Each side waits for its event and sets the other's after a pause of 0 to 200 us, so the
    // signals fall on every step of a wait (its first look, its watch, the moment it goes to
    // sleep, its sleep): a signal lost on the way stops both (the 30 s guard then fails it).
    struct Pair
    {
        KEVENT aEvents[2];
        std::atomic<int> cFailed{0};
    } pair;
    KeInitializeEvent(&pair.aEvents[0], SynchronizationEvent, FALSE);
    KeInitializeEvent(&pair.aEvents[1], SynchronizationEvent, FALSE);
    constexpr int kcTurns = 4000;
    auto side = [&](int i) {
        uint32_t uRandom = 12345u + uint32_t(i);
        for (int iTurn = 0; iTurn < kcTurns && !pair.cFailed; iTurn++)
        {
            uRandom = uRandom * 1103515245u + 12345u;
            auto const until = std::chrono::steady_clock::now() + std::chrono::microseconds((uRandom >> 8) % 200);
            while (std::chrono::steady_clock::now() < until)
                ;
            if (i == 1 || iTurn > 0)
            {
                LARGE_INTEGER t = RelativeMs(30000);
                auto const start = std::chrono::steady_clock::now();
                NTSTATUS const rc = KeWaitForSingleObject(&pair.aEvents[i], Executive, KernelMode, FALSE, &t);
                if (rc != STATUS_WAIT_0 || std::chrono::steady_clock::now() - start >= kGuardHit)
                {
                    pair.cFailed++;
                    KeSetEvent(&pair.aEvents[1 - i], 0, FALSE);
                    return;
                }
            }
            KeSetEvent(&pair.aEvents[1 - i], 0, FALSE);
        }
    };
    std::thread a(side, 0), b(side, 1);
    a.join();
    b.join();
    EXPECT_EQ(pair.cFailed.load(), 0);
}
