// Dispatcher objects and waits, spin locks and fast mutexes.
//
// Linux notes:
// - All dispatcher objects share one lock; each sleeping wait sleeps on a condition variable of
//   its thread's. The signal of an event, semaphore or mutex wakes the sleeping waits that name
//   it and no other (the watching ones see it too), which re-check their objects: a signal costs
//   no wake-up of the threads that wait for something else (a guest machine's programs each
//   have waits asleep, all woken by every completion before). What changes more than one
//   object's state, or a thread's (a timer's due time, a thread's or a process's end, an alert,
//   an APC, a fast mutex given back), wakes every sleeping wait. No wake-up is lost: a wait
//   enters the list of sleeping waits in the same hold of the dispatcher lock as its last look
//   at its objects and sleeps as it lets the lock go, and a signal reads the list and wakes the
//   waits under that lock, so a signal either comes before that look (which sees it) or finds
//   the wait in the list, asleep.
// - A user-mode wait of a thread whose process is ending returns STATUS_USER_APC, the way the
//   platform's termination APC would take it out of the wait.
// - A wait that cannot be satisfied at once first watches for a signal, up to 100 us from its
//   start, with the pause hint between its looks, before it sleeps: waking a sleeping host
//   thread costs tens of microseconds on each side (the signaller's wake-up call, then the
//   woken thread's way back onto a processor), more than many of the requests a driver waits
//   for, such as a host-guest call that moves a megabyte. It never yields the processor while
//   it watches: on a processor that other work shares, a yield hands the processor over for a
//   whole time slice, and a signal that comes meanwhile finds the waiter runnable but not
//   running, where a sleeping one would have been woken at once. Each thread learns whether
//   watching pays: after two watches in a row that ended in a sleep, its waits sleep at once
//   but for every sixteenth, which watches again; a watch that sees its signal makes them all
//   watch again. So where signals come late, watching costs a processor's 100 us on two waits
//   in a row and then on one in sixteen.
#include "kernel.h"

#include <nt/rtl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

using namespace ntsim::detail;

namespace {

void WakeSleepingWaitsLocked();

} // namespace

void ntsim::detail::WakeSleepingWaits() noexcept
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    WakeSleepingWaitsLocked();
}

namespace {

DISPATCHER_HEADER *Hdr(PVOID pv) { return static_cast<DISPATCHER_HEADER *>(pv); }

/** Threads asleep in ExAcquireFastMutexUnsafe; under the dispatcher lock. */
unsigned g_cFastMutexSleepers = 0;

/** The objects of each sleeping wait (few: one per sleeping thread), with the sleeping thread
 *  and the condition variable it sleeps on; under the dispatcher lock. */
struct SleepingWait
{
    ULONG c;
    PVOID *papv;
    _KTHREAD *pThread;
    std::condition_variable_any *pCv;
};
std::vector<SleepingWait> g_SleepingWaits;

/** What a thread's waits sleep on (one wait of a thread sleeps at a time). */
thread_local std::condition_variable_any t_WaitCv;

/** Wakes every sleeping wait (the dispatcher lock held). */
void WakeSleepingWaitsLocked()
{
    for (const SleepingWait &w : g_SleepingWaits)
        w.pCv->notify_one();
}

/** After an object's signal, with the dispatcher lock held: wakes the waits asleep for it. The
 *  watching ones see it once the caller let the lock go and called WakeWatchers. */
void WakeSleepersOf(const void *pv)
{
    for (const SleepingWait &w : g_SleepingWaits)
        if (std::find(w.papv, w.papv + w.c, pv) != w.papv + w.c)
            w.pCv->notify_one();
}

bool IsSignaled(DISPATCHER_HEADER *h, _KTHREAD *self)
{
    if (h->Type == MutantObject)
        return h->SignalState > 0 || reinterpret_cast<KMUTEX *>(h)->OwnerThread == self;
    return h->SignalState > 0;
}

void Satisfy(DISPATCHER_HEADER *h, _KTHREAD *self)
{
    switch (h->Type)
    {
        case EventSynchronizationObject:
        case TimerSynchronizationObject:
            h->SignalState = 0;
            break;
        case SemaphoreObject:
            h->SignalState = h->SignalState - 1;
            break;
        case MutantObject:
            h->SignalState = h->SignalState - 1;
            reinterpret_cast<KMUTEX *>(h)->OwnerThread = self;
            break;
        default:
            break;
    }
}

/** The blocking check: waits at DISPATCH or above must not block (a zero time-out polls). */
bool MayBlock(const char *pszWhat, const LARGE_INTEGER *pTimeout)
{
    KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL || (pTimeout && pTimeout->QuadPart == 0))
        return true;
    Fail(Format("%s would block at IRQL %u", pszWhat, irql));
    return false;
}

/** What ends a wait besides its objects, or STATUS_SUCCESS; called under the dispatcher lock. */
NTSTATUS Interruption(_KTHREAD *self, KPROCESSOR_MODE mode, bool fAlertable)
{
    if (mode == UserMode && self->pProcess->fTerminating)
        return STATUS_USER_APC;
    if (fAlertable)
    {
        if (self->afAlerted[0] || (mode == UserMode && self->afAlerted[1]))
        {
            self->afAlerted[0] = false;
            if (mode == UserMode)
                self->afAlerted[1] = false;
            return STATUS_ALERTED;
        }
        if (mode == UserMode && self->cUserApcs)
        {
            self->cUserApcs--;
            return STATUS_USER_APC;
        }
    }
    return STATUS_SUCCESS;
}

/** How long after its start a wait may still watch, as it finds its objects unsignalled again. */
constexpr auto kWaitSpin = std::chrono::microseconds(100);
/** Looks with the pause hint between them after which a watch reads the clock. */
constexpr unsigned kcWaitSpinPauses = 64;
/** Watches in a row that ended in a sleep, after which a thread's waits sleep at once... */
constexpr unsigned kcWaitSpinMissesMax = 2;
/** ...but for every this many, which watch again. */
constexpr unsigned kcWaitSpinProbeEvery = 16;

/** The calling thread's waits in a row that had to sleep (watched in vain, or did not watch). */
thread_local unsigned t_cWaitSpinMisses = 0;

/**
 * Before a wait sleeps: watches, with the dispatcher lock let go, for a signal of any object
 * until spinEnd or the deadline; true when one came (the wait may watch again). A signal may
 * come between the last look and the lock taken again, and its wake-up may come before the
 * caller sleeps, where it would be lost: the caller checks its objects again after every watch,
 * whatever it returned.
 */
bool SpinForSignal(std::unique_lock<std::mutex> &lock, Clock::time_point spinEnd, Clock::time_point deadline)
{
    auto const end = std::min(spinEnd, deadline);
    if (Clock::now() >= end)
        return false;
    uint64_t const cWakes = WakeCount();
    lock.unlock();
    for (unsigned i = 1; WakeCount() == cWakes; i++)
    {
        CpuRelax();
        if (i % kcWaitSpinPauses == 0 && Clock::now() >= end)
            break;
    }
    lock.lock();
    return WakeCount() != cWakes;
}

NTSTATUS WaitObjects(ULONG c, PVOID *papv, WAIT_TYPE type, KPROCESSOR_MODE mode, bool fAlertable,
                     const LARGE_INTEGER *pTimeout)
{
    if (!MayBlock("a wait", pTimeout))
        return STATUS_TIMEOUT;
    _KTHREAD *self = CurThread();
    auto deadline = Deadline(pTimeout);
    unsigned const cMisses = t_cWaitSpinMisses;
    bool const fWatch = cMisses < kcWaitSpinMissesMax
                     || (cMisses - kcWaitSpinMissesMax) % kcWaitSpinProbeEvery == kcWaitSpinProbeEvery - 1;
    auto const spinEnd = fWatch ? Clock::now() + kWaitSpin : Clock::time_point::min();
    bool fSlept = false;    // the wait had to sleep: the watch did not pay
    bool fWaited = false;   // the wait could not end at once
    bool fMayWatch = true;  // no watch yet, or the last one saw a signal
    // Counted as the wait ends, whichever way: a wait that ended at once changes nothing.
    struct Learn
    {
        bool const &fWaited, &fSlept;
        unsigned cMisses;
        ~Learn()
        {
            if (fWaited)
                t_cWaitSpinMisses = fSlept ? (cMisses < UINT_MAX ? cMisses + 1 : cMisses) : 0;
        }
    } const learn{fWaited, fSlept, cMisses};
    std::unique_lock<std::mutex> lock(DispatcherLock());
    self->fInUserWait = mode == UserMode;
    for (;;)
    {
        if (type == WaitAny)
        {
            for (ULONG i = 0; i < c; i++)
                if (IsSignaled(Hdr(papv[i]), self))
                {
                    Satisfy(Hdr(papv[i]), self);
                    self->fInUserWait = false;
                    return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
                }
        }
        else
        {
            bool fAll = true;
            for (ULONG i = 0; i < c && fAll; i++)
                fAll = IsSignaled(Hdr(papv[i]), self);
            if (fAll)
            {
                for (ULONG i = 0; i < c; i++)
                    Satisfy(Hdr(papv[i]), self);
                self->fInUserWait = false;
                return STATUS_WAIT_0;
            }
        }
        NTSTATUS rc = Interruption(self, mode, fAlertable);
        if (rc != STATUS_SUCCESS)
        {
            self->fInUserWait = false;
            return rc;
        }
        if (Clock::now() >= deadline)
        {
            fSlept = fWaited;   // no signal came while watching either
            self->fInUserWait = false;
            return STATUS_TIMEOUT;
        }
        fWaited = true;
        if (fMayWatch)
        {
            fMayWatch = SpinForSignal(lock, spinEnd, deadline);
            continue;
        }
        fSlept = true;
        g_SleepingWaits.push_back(SleepingWait{c, papv, self, &t_WaitCv});
        if (deadline == Clock::time_point::max())
            t_WaitCv.wait(lock);
        else
            t_WaitCv.wait_until(lock, deadline);
        g_SleepingWaits.erase(std::find_if(g_SleepingWaits.begin(), g_SleepingWaits.end(),
                                           [self](const SleepingWait &w) { return w.pThread == self; }));
    }
}

} // namespace

extern "C" {

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) noexcept
{
    memset(Event, 0, sizeof(*Event));
    Event->Header.Type = Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT Event, LONG, BOOLEAN) noexcept
{
    LONG prev;
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        prev = Event->Header.SignalState;
        Event->Header.SignalState = 1;
        WakeSleepersOf(Event);
    }
    WakeWatchers();
    return prev;
}

LONG KeResetEvent(PRKEVENT Event) noexcept
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    LONG prev = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return prev;
}

void KeClearEvent(PRKEVENT Event) noexcept { KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event) noexcept
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return Event->Header.SignalState;
}

LONG KePulseEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait) noexcept
{
    LONG prev = KeSetEvent(Event, Increment, Wait);
    std::this_thread::yield();
    KeResetEvent(Event);
    return prev;
}

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) noexcept
{
    memset(Semaphore, 0, sizeof(*Semaphore));
    Semaphore->Header.Type = SemaphoreObject;
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
    InitializeListHead(&Semaphore->Header.WaitListHead);
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, LONG, LONG Adjustment, BOOLEAN) noexcept
{
    LONG prev;
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        prev = Semaphore->Header.SignalState;
        if (Adjustment <= 0 || prev > Semaphore->Limit - Adjustment)
        {
            Fail(Format("semaphore released beyond its limit of %d", Semaphore->Limit));
            return prev;
        }
        Semaphore->Header.SignalState = prev + Adjustment;
        WakeSleepersOf(Semaphore);
    }
    WakeWatchers();
    return prev;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) noexcept
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return Semaphore->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX Mutex, ULONG) noexcept
{
    memset(Mutex, 0, sizeof(*Mutex));
    Mutex->Header.Type = MutantObject;
    Mutex->Header.SignalState = 1;
    InitializeListHead(&Mutex->Header.WaitListHead);
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) noexcept
{
    LONG prev;
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        prev = Mutex->Header.SignalState;
        if (Mutex->OwnerThread != CurThread() || prev > 0)
        {
            Fail("kernel mutex released by a thread that does not own it");
            return prev;
        }
        Mutex->Header.SignalState = Mutex->Header.SignalState + 1;
        if (Mutex->Header.SignalState == 1)
            Mutex->OwnerThread = nullptr;
        WakeSleepersOf(Mutex);
    }
    WakeWatchers();
    return prev;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) noexcept
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return Mutex->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) noexcept
{
    return WaitObjects(1, &Object, WaitAny, WaitMode, Alertable, Timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) noexcept
{
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || (Count > THREAD_WAIT_OBJECTS && !WaitBlockArray))
    {
        Fail(Format("wait for %u objects without enough wait blocks", Count));
        return STATUS_INVALID_PARAMETER;
    }
    return WaitObjects(Count, Object, WaitType, WaitMode, Alertable, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) noexcept
{
    if (!MayBlock("a delay", Interval))
        return STATUS_SUCCESS;
    _KTHREAD *self = CurThread();
    auto deadline = Deadline(Interval);
    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;)
    {
        NTSTATUS rc = Interruption(self, WaitMode, Alertable);
        if (rc != STATUS_SUCCESS)
            return rc;
        if (Clock::now() >= deadline)
            return STATUS_SUCCESS;
        DispatcherCv().wait_until(lock, deadline);
    }
}

NTSTATUS ZwYieldExecution() noexcept
{
    std::this_thread::yield();
    return ntsim::Knobs().fNoYield ? STATUS_NO_YIELD_PERFORMED : STATUS_SUCCESS;
}

// Spin locks.

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) noexcept { *SpinLock = 0; }

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) noexcept
{
    _KTHREAD *self = CurThread();
    ULONG_PTR uSelf = reinterpret_cast<ULONG_PTR>(self);
    if (self->irql < DISPATCH_LEVEL)
        Fail(Format("spin lock acquired at IRQL %u", self->irql));
    if (__atomic_load_n(SpinLock, __ATOMIC_RELAXED) == uSelf)
    {
        Fail("spin lock acquired again by its owner");
        return;
    }
    // A processor spins until the owner lets go; a thread here yields for a while and then
    // sleeps until the lock word changes, so that waiters do not take the processors from the
    // owner (and from everything else) on a busy machine.
    std::atomic_ref<ULONG_PTR> const lock(*SpinLock);
    for (unsigned cTries = 0;; cTries++)
    {
        ULONG_PTR uOwner = 0;
        if (lock.compare_exchange_strong(uOwner, uSelf, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (cTries < 64)
            std::this_thread::yield();
        else
            lock.wait(uOwner, std::memory_order_relaxed);
    }
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) noexcept
{
    ULONG_PTR uExpected = 0;
    return __atomic_compare_exchange_n(SpinLock, &uExpected, reinterpret_cast<ULONG_PTR>(CurThread()), false,
                                       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) noexcept
{
    ULONG_PTR uSelf = reinterpret_cast<ULONG_PTR>(CurThread());
    if (__atomic_load_n(SpinLock, __ATOMIC_RELAXED) != uSelf)
    {
        Fail("spin lock released by a thread that does not own it");
        return;
    }
    std::atomic_ref<ULONG_PTR> const lock(*SpinLock);
    lock.store(0, std::memory_order_release);
    lock.notify_all();
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) noexcept
{
    *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) noexcept
{
    _KTHREAD *self = CurThread();
    KIRQL old = self->irql;
    if (old > DISPATCH_LEVEL)
        Fail(Format("spin lock acquired at IRQL %u", old));
    else
        KfRaiseIrql(DISPATCH_LEVEL);
    KeAcquireSpinLockAtDpcLevel(SpinLock);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) noexcept
{
    KeReleaseSpinLockFromDpcLevel(SpinLock);
    if (NewIrql <= KeGetCurrentIrql())
        KfLowerIrql(NewIrql);
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) noexcept
{
    LockHandle->Lock = SpinLock;
    LockHandle->OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) noexcept
{
    KeReleaseSpinLock(LockHandle->Lock, LockHandle->OldIrql);
}

// Fast mutexes: not recursive, raise to APC_LEVEL while held. A release wakes the sleepers only
// when a thread sleeps for a fast mutex: nothing else waits for one.

void ExInitializeFastMutex(PFAST_MUTEX FastMutex) noexcept
{
    memset(FastMutex, 0, sizeof(*FastMutex));
    FastMutex->Count = 1;
    KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
}

void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex) noexcept
{
    _KTHREAD *self = CurThread();
    bool fOwner;
    {
        // The owner changes under the dispatcher lock while other threads take and give it.
        std::lock_guard<std::mutex> lock(DispatcherLock());
        fOwner = FastMutex->Owner == self;
    }
    if (fOwner)
    {
        Fail("fast mutex acquired again by its owner");
        return;
    }
    if (!MayBlock("acquiring a fast mutex", nullptr))
        return;
    std::unique_lock<std::mutex> lock(DispatcherLock());
    while (FastMutex->Count != 1)
    {
        FastMutex->Contention++;
        g_cFastMutexSleepers++;
        DispatcherCv().wait(lock);
        g_cFastMutexSleepers--;
    }
    FastMutex->Count = 0;
    FastMutex->Owner = self;
}

void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex) noexcept
{
    bool fSleepers;
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        if (FastMutex->Owner != CurThread())
        {
            Fail("fast mutex released by a thread that does not own it");
            return;
        }
        FastMutex->Owner = nullptr;
        FastMutex->Count = 1;
        fSleepers = g_cFastMutexSleepers != 0;
    }
    if (fSleepers)
        WakeWaiters();
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex) noexcept
{
    KIRQL old = KeGetCurrentIrql();
    ExAcquireFastMutexUnsafe(FastMutex);
    if (old < APC_LEVEL)
        KfRaiseIrql(APC_LEVEL);
    FastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) noexcept
{
    KIRQL old = KeGetCurrentIrql();
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        if (FastMutex->Count != 1)
            return FALSE;
        FastMutex->Count = 0;
        FastMutex->Owner = CurThread();
    }
    if (old < APC_LEVEL)
        KfRaiseIrql(APC_LEVEL);
    FastMutex->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex) noexcept
{
    KIRQL old = static_cast<KIRQL>(FastMutex->OldIrql);
    ExReleaseFastMutexUnsafe(FastMutex);
    if (old < KeGetCurrentIrql())
        KfLowerIrql(old);
}

// Interlocked lists.

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) noexcept
{
    KIRQL old = KeAcquireSpinLockRaiseToDpc(Lock);
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : ListHead->Flink;
    InsertHeadList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) noexcept
{
    KIRQL old = KeAcquireSpinLockRaiseToDpc(Lock);
    PLIST_ENTRY last = IsListEmpty(ListHead) ? nullptr : ListHead->Blink;
    InsertTailList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock) noexcept
{
    KIRQL old = KeAcquireSpinLockRaiseToDpc(Lock);
    PLIST_ENTRY e = IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead);
    KeReleaseSpinLock(Lock, old);
    return e;
}

PSINGLE_LIST_ENTRY ExInterlockedPushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY ListEntry,
                                              PKSPIN_LOCK Lock) noexcept
{
    KIRQL old = KeAcquireSpinLockRaiseToDpc(Lock);
    PSINGLE_LIST_ENTRY first = ListHead->Next;
    ListEntry->Next = first;
    ListHead->Next = ListEntry;
    KeReleaseSpinLock(Lock, old);
    return first;
}

PSINGLE_LIST_ENTRY ExInterlockedPopEntryList(PSINGLE_LIST_ENTRY ListHead, PKSPIN_LOCK Lock) noexcept
{
    KIRQL old = KeAcquireSpinLockRaiseToDpc(Lock);
    PSINGLE_LIST_ENTRY first = ListHead->Next;
    if (first)
        ListHead->Next = first->Next;
    KeReleaseSpinLock(Lock, old);
    return first;
}

} // extern "C"
