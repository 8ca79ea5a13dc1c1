// Waits, alerts, user APCs, time-outs, system threads, and the blocking and lock checks.
#include "nt-fixture.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <atomic>
#include <chrono>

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
