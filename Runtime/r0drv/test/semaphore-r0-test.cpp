// Event semaphores, fast mutexes and mutexes of the kernel build.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/semevent-ex.h>
#include <rt/r0/semmutex-r0.h>
#include <rt/semmutex.h>

#include <atomic>

namespace {

/** A system thread that runs fn; Join waits for it. */
class KernelThread
{
public:
    explicit KernelThread(std::function<void()> fn) : m_fn(std::move(fn))
    {
        KeInitializeEvent(&m_started, NotificationEvent, FALSE);
        EXPECT_EQ(PsCreateSystemThread(&m_h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Run, this), STATUS_SUCCESS);
        KeWaitForSingleObject(&m_started, Executive, KernelMode, FALSE, nullptr);
    }
    ~KernelThread() { Join(); }
    PKTHREAD Thread() const { return m_pThread; }
    void Join()
    {
        if (!m_h)
            return;
        PVOID pv;
        EXPECT_EQ(ObReferenceObjectByHandle(m_h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
        KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pv);
        ZwClose(m_h);
        m_h = nullptr;
    }

private:
    static void Run(PVOID pv)
    {
        auto *pThis = static_cast<KernelThread *>(pv);
        pThis->m_pThread = KeGetCurrentThread();
        KeSetEvent(&pThis->m_started, 0, FALSE);
        pThis->m_fn();
    }
    std::function<void()> m_fn;
    KEVENT m_started;
    HANDLE m_h = nullptr;
    PKTHREAD m_pThread = nullptr;
};

/** Sleeps in real time until the flag is set, so that a waiter is really inside its wait. */
void SleepUntil(const std::atomic<bool> &f)
{
    while (!f.load())
    {
        LARGE_INTEGER interval;
        interval.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

} // namespace

using R0Sem = R0Kernel;

TEST_F(R0Sem, BadHandlesAndFlags)
{
    InKernel([] {
        EXPECT_EQ(RTSemEventSignal(NIL_RTSEMEVENT), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventMultiSignal(NIL_RTSEMEVENTMULTI), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemEventMultiReset(NIL_RTSEMEVENTMULTI), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemEventWaitEx(NIL_RTSEMEVENT, RTSEMWAIT_FLAGS_INDEFINITE | RTSEMWAIT_FLAGS_RESUME, 0),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemEventDestroy(NIL_RTSEMEVENT), VINF_SUCCESS);
        EXPECT_EQ(RTSemEventMultiDestroy(NIL_RTSEMEVENTMULTI), VINF_SUCCESS);

        RTSEMEVENT hEvent;
        EXPECT_EQ(RTSemEventCreateEx(&hEvent, 0x2, nullptr, nullptr), VERR_INVALID_PARAMETER);
        ASSERT_EQ(RTSemEventCreateEx(&hEvent, RTSEMEVENT_CREATE_NO_VALIDATION | RTSEMEVENT_CREATE_BOOTSTRAP, nullptr,
                                     nullptr),
                  VINF_SUCCESS);
        RTSEMEVENTMULTI hMulti;
        EXPECT_EQ(RTSemEventMultiCreateEx(&hMulti, 0x4, nullptr, nullptr), VERR_INVALID_PARAMETER);
        ASSERT_EQ(RTSemEventMultiCreate(&hMulti), VINF_SUCCESS);
        for (uint32_t fFlags : {0x10u, 0x80u, 0x49u | 0x02u, 0x21u, 0x45u | 0x08u})
            EXPECT_EQ(RTSemEventMultiWaitEx(hMulti, fFlags, 0), VERR_INVALID_PARAMETER) << std::hex << fFlags;
        EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
        EXPECT_EQ(RTSemEventMultiDestroy(hMulti), VINF_SUCCESS);
    });
}

TEST_F(R0Sem, TimeoutsPollExpireOrWaitForever)
{
    InKernel([] {
        RTSEMEVENTMULTI hMulti;
        ASSERT_EQ(RTSemEventMultiCreate(&hMulti), VINF_SUCCESS);
        // 50 ns and an absolute point already passed only poll.
        EXPECT_EQ(RTSemEventMultiWaitEx(hMulti, RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_RESUME,
                                        50),
                  VERR_TIMEOUT);
        EXPECT_EQ(RTSemEventMultiWaitEx(hMulti, RTSEMWAIT_FLAGS_ABSOLUTE | RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_RESUME,
                                        0),
                  VERR_TIMEOUT);
        ASSERT_EQ(RTSemEventMultiSignal(hMulti), VINF_SUCCESS);
        EXPECT_EQ(RTSemEventMultiWait(hMulti, 0), VINF_SUCCESS);   // stays signalled until reset
        EXPECT_EQ(RTSemEventMultiWait(hMulti, 0), VINF_SUCCESS);
        ASSERT_EQ(RTSemEventMultiReset(hMulti), VINF_SUCCESS);
        EXPECT_EQ(RTSemEventMultiWait(hMulti, 0), VERR_TIMEOUT);

        // A millisecond timeout too big for nanoseconds waits until signalled; the manual clock
        // would otherwise let any finite wait end at once when time advances.
        std::atomic<bool> fWaiting{false};
        int rcWait = VERR_INTERNAL_ERROR;
        {
            KernelThread waiter([&] {
                fWaiting = true;
                rcWait = RTSemEventMultiWaitEx(
                    hMulti, RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_RESUME,
                    UINT64_C(18446744073710));
            });
            SleepUntil(fWaiting);
            KeStallExecutionProcessor(20000);   // let it get into the wait
            ntsim::AdvanceTime(UINT64_C(1000) * 24 * 3600 * 10000000);   // a thousand days
            KeStallExecutionProcessor(20000);
            EXPECT_EQ(rcWait, VERR_INTERNAL_ERROR);
            EXPECT_EQ(RTSemEventMultiSignal(hMulti), VINF_SUCCESS);
        }
        EXPECT_EQ(rcWait, VINF_SUCCESS);
        EXPECT_EQ(RTSemEventMultiDestroy(hMulti), VINF_SUCCESS);
    });
}

TEST_F(R0Sem, DestroyWakesAnIndefiniteWaiter)
{
    InKernel([] {
        RTSEMEVENT hEvent;
        ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
        std::atomic<bool> fWaiting{false};
        int rcWait = VERR_INTERNAL_ERROR;
        KernelThread waiter([&] {
            fWaiting = true;
            rcWait = RTSemEventWait(hEvent, RT_INDEFINITE_WAIT);
        });
        SleepUntil(fWaiting);
        KeStallExecutionProcessor(20000);
        EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
        waiter.Join();
        EXPECT_EQ(rcWait, VERR_SEM_DESTROYED);
    });
}

TEST_F(R0Sem, AutoResetReleasesOneWaiter)
{
    InKernel([] {
        RTSEMEVENT hEvent;
        ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
        ASSERT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
        EXPECT_EQ(RTSemEventWait(hEvent, 0), VINF_SUCCESS);
        EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_TIMEOUT);
        EXPECT_EQ(RTSemEventGetResolution(), 15625000u);
        EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
    });
}

TEST_F(R0Sem, NoResumeWaitsEndOnAUserApc)
{
    InKernel([] {
        RTSEMEVENT hEvent;
        ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
        std::atomic<bool> fWaiting{false};
        int rcWait = VERR_INTERNAL_ERROR;
        KernelThread waiter([&] {
            fWaiting = true;
            rcWait = RTSemEventWaitNoResume(hEvent, RT_INDEFINITE_WAIT);
        });
        SleepUntil(fWaiting);
        KeStallExecutionProcessor(20000);
        ntsim::QueueUserApc(waiter.Thread());
        waiter.Join();
        EXPECT_EQ(rcWait, VERR_INTERRUPTED);
        EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
    });
}

TEST_F(R0Sem, FastMutexAndMutex)
{
    InKernel([] {
        RTSEMFASTMUTEX hFast;
        ASSERT_EQ(RTSemFastMutexCreate(&hFast), VINF_SUCCESS);
        KIRQL uOld;
        KeRaiseIrql(DISPATCH_LEVEL, &uOld);
        EXPECT_EQ(RTSemFastMutexRequest(hFast), VERR_INVALID_STATE);
        KeLowerIrql(uOld);
        EXPECT_EQ(RTSemFastMutexRequest(hFast), VINF_SUCCESS);
        EXPECT_EQ(RTSemFastMutexRelease(hFast), VINF_SUCCESS);
        EXPECT_EQ(RTSemFastMutexDestroy(hFast), VINF_SUCCESS);
        EXPECT_EQ(RTSemFastMutexDestroy(NIL_RTSEMFASTMUTEX), VINF_SUCCESS);
        EXPECT_EQ(RTSemFastMutexRequest(NIL_RTSEMFASTMUTEX), VERR_INVALID_HANDLE);

        RTSEMMUTEX hMutex;
        EXPECT_EQ(RTSemMutexCreateEx(&hMutex, 2, nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
        ASSERT_EQ(RTSemMutexCreate(&hMutex), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexRequest(hMutex, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexRequest(hMutex, 0), VINF_SUCCESS);   // recursive
        {
            int rcOther = VERR_INTERNAL_ERROR;
            KernelThread other([&] { rcOther = RTSemMutexRequest(hMutex, 0); });
            other.Join();
            EXPECT_EQ(rcOther, VERR_TIMEOUT);
        }
        EXPECT_EQ(RTSemMutexRelease(hMutex), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexRelease(hMutex), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexDestroy(hMutex), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexRelease(NIL_RTSEMMUTEX), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemMutexDestroy(NIL_RTSEMMUTEX), VINF_SUCCESS);
    });
}
