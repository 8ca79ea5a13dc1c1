// Event waits, the interrupt routine and the deferred routine: pending events, time-outs, one
// interrupt for the first of two waiters, cancelling a session's waits, the mouse callback,
// and host-guest completions seen without waiting.
#include "qg-fixture.h"

#include <QuilDev/DeviceMemory.h>

#include <nt/sim.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qg_wait_test {

// Calls the driver core's own routines through the table m_R, bypassing the image's request
// handling. Threads block in event waits while the test raises interrupts, cancels waits or runs
// the deferred routine by hand. The fixture counts the nodes on the device extension's wait list,
// and the tests use that count to set the order: an interrupt or cancel meant for certain waiters
// is sent only once they are listed. Events have to be let into the device's filter before they
// are raised.
class QuilGuestWait : public QuilGuestCore
{
protected:
    /** Waiters on the device extension's wait list now. */
    size_t Waiting()
    {
        size_t c = 0;
        QuilGuestWaitList *pList = &m_R.pDevExt->WaitList;
        // The list is a ring with the list head as its end mark, so an empty list is a head that
        // points to itself. The links are loaded atomically because other threads change them
        // meanwhile.
        for (QuilGuestListNode *p = __atomic_load_n(&pList->pNext, __ATOMIC_ACQUIRE); p != pList;
             p = __atomic_load_n(&p->pNext, __ATOMIC_ACQUIRE))
            c++;
        return c;
    }
    // Returns once at least c waiters are listed. It suits waits that cannot end on their own; if
    // one ended early, the count might never be reached.
    void WaitForWaiters(size_t c)
    {
        while (Waiting() < c)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    /** Adds event bits to the device's filter. */
    void AllowEvents(uint32_t fEvents)
    {
        InKernel([&] {
            // The second mask names the bits to take away; with 0 there, earlier calls' bits stay
            // in the filter.
            QuilGuestFilterMaskInfo mask{fEvents, 0};
            EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_CTL_FILTER_MASK, &mask, sizeof(mask)), VINF_SUCCESS);
        });
    }
};

TEST_F(QuilGuestWait, PendingEventsAndTimeOutZero)
{
    // Puts two events, 0x2 and 0x4, in as already pending, with no interrupt involved.
    __atomic_store_n(&m_R.pDevExt->f32PendingEvents, 0x6u, __ATOMIC_RELAXED);
    InKernel([this] {
        // The time-out comes first, then the event mask. With no time limit, the wait returns only
        // because its event is already pending.
        QuilGuestWaitEventInfo info{UINT32_MAX, 0x4, 0, 0};
        size_t cbReturned = 0;
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &info, sizeof(info), &cbReturned), VINF_SUCCESS);
        EXPECT_EQ(cbReturned, 16u);
        EXPECT_EQ(info.u32Result, QUILGUEST_WAITEVENT_OK);
        EXPECT_EQ(info.u32EventFlagsOut, 0x4u);
        // The wait takes just the event it asked for: 0x6 without 0x4 leaves 0x2 for others.
        EXPECT_EQ(__atomic_load_n(&m_R.pDevExt->f32PendingEvents, __ATOMIC_RELAXED), 0x2u);

        // Event 0x8 is not among the remaining 0x2, and a time-out of 0 does not block. Although
        // the wait fails, the core still reports the 16 bytes of the record, since its result
        // field has been filled in.
        QuilGuestWaitEventInfo none{0, 0x8, 0, 0};
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &none, sizeof(none), &cbReturned), VERR_TIMEOUT);
        EXPECT_EQ(none.u32Result, QUILGUEST_WAITEVENT_TIMEOUT);
        EXPECT_EQ(cbReturned, 16u);

        // An empty mask is an error and not a time-out, even with a time-out of 0, because no
        // event could ever satisfy it.
        QuilGuestWaitEventInfo noMask{0, 0, 0, 0};
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &noMask, sizeof(noMask)), VERR_INVALID_PARAMETER);
        EXPECT_EQ(noMask.u32Result, QUILGUEST_WAITEVENT_ERROR);

        // A time-out other than 0 makes the wait really block and then run out, where the one
        // above returned at once.
        QuilGuestWaitEventInfo shortWait{20, 0x8, 0, 0};
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &shortWait, sizeof(shortWait)), VERR_TIMEOUT);
        EXPECT_EQ(shortWait.u32Result, QUILGUEST_WAITEVENT_TIMEOUT);
    });
}

TEST_F(QuilGuestWait, OneInterruptWakesOnlyTheFirstOfTwoWaiters)
{
    AllowEvents(0x8);
    QuilGuestWaitEventInfo first{UINT32_MAX, 0x8, 0, 0}, second{UINT32_MAX, 0x8, 0, 0};
    // Preset to a failure, so a success seen later must have come from the wait itself.
    int rcFirst = VERR_GENERAL_FAILURE, rcSecond = VERR_GENERAL_FAILURE;
    std::thread t1([&] { InKernel([&] { rcFirst = IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &first, 16); }); });
    // The second thread starts only when the first waiter is listed, which fixes who comes first
    // in the list and so who must get the event.
    WaitForWaiters(1);
    std::thread t2([&] { InKernel([&] { rcSecond = IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &second, 16); }); });
    WaitForWaiters(2);
    EXPECT_TRUE(m_pDev->RaiseEvents(0x8));
    // Only after the join may the first thread's result and record be read; the second thread is
    // still using its own.
    t1.join();
    EXPECT_EQ(rcFirst, VINF_SUCCESS);
    EXPECT_EQ(first.u32EventFlagsOut, 0x8u);
    EXPECT_EQ(Waiting(), 1u);
    // The second still waits; cancelling the session's waits ends it.
    InKernel([&] { EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_CANCEL_ALL_WAITS, nullptr, 0), VINF_SUCCESS); });
    t2.join();
    EXPECT_EQ(rcSecond, VERR_INTERRUPTED);
    EXPECT_EQ(second.u32Result, QUILGUEST_WAITEVENT_INTERRUPTED);
}

TEST_F(QuilGuestWait, CancelAllWaitsEndsOnlyTheCallersSessionsWaits)
{
    AllowEvents(0x10);
    User &a = NewUser();
    User &b = NewUser();
    // Both sessions wait for the same event without a time limit, so the session is the only thing
    // by which the cancel can tell them apart.
    QuilGuestWaitEventInfo infoA{UINT32_MAX, 0x10, 0, 0}, infoB{UINT32_MAX, 0x10, 0, 0};
    int rcA = VERR_GENERAL_FAILURE, rcB = VERR_GENERAL_FAILURE;
    std::thread ta([&] { InProcess(*a.pProc, [&] { rcA = IOCtl(a.pSession, QUILGUEST_IOCTL_WAITEVENT, &infoA, 16); }); });
    std::thread tb([&] { InProcess(*b.pProc, [&] { rcB = IOCtl(b.pSession, QUILGUEST_IOCTL_WAITEVENT, &infoB, 16); }); });
    // Both must be listed before the cancel; otherwise it could miss the first wait, or the second
    // would prove nothing by surviving.
    WaitForWaiters(2);
    InProcess(*a.pProc, [&] { EXPECT_EQ(IOCtl(a.pSession, QUILGUEST_IOCTL_CANCEL_ALL_WAITS, nullptr, 0), VINF_SUCCESS); });
    ta.join();
    EXPECT_EQ(rcA, VERR_INTERRUPTED);
    EXPECT_EQ(infoA.u32Result, QUILGUEST_WAITEVENT_INTERRUPTED);
    EXPECT_EQ(Waiting(), 1u);
    // The event shows that the other session's wait was not just left on the list but can still be
    // satisfied.
    EXPECT_TRUE(m_pDev->RaiseEvents(0x10));
    tb.join();
    EXPECT_EQ(rcB, VINF_SUCCESS);
    EXPECT_EQ(infoB.u32EventFlagsOut, 0x10u);
}

TEST_F(QuilGuestWait, MouseInterruptsBeforeTheDeferredRoutineGiveOneCallback)
{
    static std::atomic<int> s_cCalls;
    s_cCalls = 0;
    QuilGuestMouseNotifyRecord rec{[](void *pv) { static_cast<std::atomic<int> *>(pv)->fetch_add(1); }, &s_cCalls};
    InKernel([&] { m_R.pfnMouseNotifySet(m_R.pDevExt, &rec); });
    // While held, the interrupt's deferred routine does nothing, so the three interrupts pile up
    // before any callback can run.
    __atomic_store_n(m_R.pfDeferredHeld, true, __ATOMIC_RELEASE);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(m_pDev->RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION));
    // The interrupt routine counts each mouse event here; the deferred routine later turns the
    // count of 3 into one callback and sets it back to 0.
    EXPECT_EQ(__atomic_load_n(&m_R.pDevExt->u32MousePosChangedSeq, __ATOMIC_SEQ_CST), 3u);
    EXPECT_EQ(__atomic_load_n(&m_R.pDevExt->f32PendingEvents, __ATOMIC_RELAXED), 0u);   // no waiter took anything
    __atomic_store_n(m_R.pfDeferredHeld, false, __ATOMIC_RELEASE);
    struct Ctx
    {
        QUILGUESTTESTROUTINES *pR;
    } ctx{&m_R};
    ntsim::RunOnCpu(0, [](void *pv) { auto *p = static_cast<Ctx *>(pv); p->pR->pfnDeferredRoutine(p->pR->pDevExt); },
                    &ctx);
    EXPECT_EQ(s_cCalls.load(), 1);
    EXPECT_EQ(__atomic_load_n(&m_R.pDevExt->u32MousePosChangedSeq, __ATOMIC_SEQ_CST), 0u);
    // A record without a callback ends the registration, so no later interrupt calls into this
    // test's counter.
    QuilGuestMouseNotifyRecord none{nullptr, nullptr};
    InKernel([&] { m_R.pfnMouseNotifySet(m_R.pDevExt, &none); });
}

TEST_F(QuilGuestWait, ACompletedRequestIsSeenWithoutWaiting)
{
    // The completion (and its interrupt) came before the waiter could be listed: the flag
    // alone ends the wait, which has no time-out here.
    VMMDevHGCMRequestHeader hdr{};
    // The request never goes to the device; setting the done flag by hand stands for a completion
    // that came first. A wait that missed the flag would have nothing to end it.
    hdr.fFlags = VMMDEV_HGCM_F_DONE;
    InKernel([&] { EXPECT_EQ(m_R.pfnWait(&hdr.header, m_R.pDevExt, UINT32_MAX), VINF_SUCCESS); });
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(m_R.pDevExt->HGCMWaitList.pNext, &m_R.pDevExt->HGCMWaitList);
}

TEST_F(QuilGuestWait, WaitsCallsAndInterruptsRacingLeaveTheListsClean)
{
    // Short waits time out while interrupts assign events to them, and host-guest waiters come
    // and go on the same lists: every waiter must end up released, none lost or signalled twice.
    AllowEvents(0x10);
    std::atomic<bool> fStop{false};
    std::atomic<int> cOk{0}, cTimeout{0}, cOther{0};
    std::vector<std::thread> threads;
    for (int iThread = 0; iThread < 4; iThread++)
        threads.emplace_back([&] {
            InKernel([&] {
                for (int i = 0; i < 50; i++)
                {
                    // The time-outs cycle through 1, 2 and 3, short enough to run out close to the
                    // moment an interrupt assigns the event.
                    QuilGuestWaitEventInfo info{uint32_t(1 + i % 3), 0x10, 0, 0};
                    int rc = IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &info, sizeof(info));
                    (rc == VINF_SUCCESS ? cOk : rc == VERR_TIMEOUT ? cTimeout : cOther)++;
                    EXPECT_TRUE(rc == VINF_SUCCESS || rc == VERR_TIMEOUT) << rc << " result " << info.u32Result;
                }
            });
        });
    threads.emplace_back([&] {
        InKernel([&] {
            uint32_t const idClient = ConnectOk(m_R.pKernelSession, "echo");
            for (int i = 0; i < 50; i++)
            {
                CallBuffer call(idClient, 1, 1);
                call.Parm(0).type = HGCM_PT_U32;
                call.Parm(0).u.value32 = uint32_t(i);
                EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_HGCM_CALL, call.ab.data(), call.ab.size()),
                          VINF_SUCCESS);
                // Each call sends its own number and expects it one higher, 0 to 1 up to 49 to 50,
                // so an answer that belongs to another call would be noticed.
                EXPECT_EQ(call.Parm(0).u.value32, uint32_t(i + 1));
            }
        });
    });
    // Kept out of the vector because it runs until fStop is set, which happens only after the
    // other threads have been joined; joining it with them would never return.
    std::thread raiser([&] {
        while (!fStop)
        {
            m_pDev->RaiseEvents(0x10);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (std::thread &t : threads)
        t.join();
    fStop = true;
    raiser.join();
    // Four threads with 50 waits each make 200 results, so every wait has ended in success or
    // time-out. The check on cOk below makes sure that interrupts really took part.
    EXPECT_EQ(cOk + cTimeout, 200);
    EXPECT_EQ(cOther, 0);
    EXPECT_GT(cOk, 0);
    // One more run, with all the other threads finished, lets the deferred routine deal with
    // anything still queued before the lists are checked for being empty.
    InKernel([&] { m_R.pfnDeferredRoutine(m_R.pDevExt); });
    QUILGUESTDEVEXT *pDevExt = m_R.pDevExt;
    EXPECT_EQ(pDevExt->WaitList.pNext, &pDevExt->WaitList);
    EXPECT_EQ(pDevExt->HGCMWaitList.pNext, &pDevExt->HGCMWaitList);
    EXPECT_EQ(pDevExt->WakeUpList.pNext, &pDevExt->WakeUpList);
}

} // namespace qg_wait_test
