// Clocks, the shared user data page, and timers: in manual mode time moves only when a test
// advances it, otherwise it is the host's monotonic clock, read where it is asked for, and a
// timer thread that sleeps until the next timer is due (or a processor's quantum at
// DISPATCH_LEVEL ends) fires the timers.
//
// Linux notes:
// - System time starts at the host's wall clock at start-up and then moves with interrupt
//   time; setting the host clock later is not followed.
// - Time-outs of waits and delays use the host's monotonic clock in both modes, so a wait
//   never depends on a test advancing time.
#include "kernel.h"

#include <nt/rtl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

namespace ntsim::detail {
namespace {

std::mutex g_TimeLock;
std::atomic<uint64_t> g_uInterruptTime{0};
uint64_t g_uSystemTimeBase = 0;            // system time at interrupt time 0
Clock::time_point g_StartTime;
ULONG g_uTimeIncrement = 156250;
ULONG g_uGranted = 0;                      // the resolution granted, 0 when none
bool g_fManual = true;
std::set<PKTIMER> g_Timers;                // set timers
std::thread g_TimerThread;
bool g_fStopTimer = false;
std::condition_variable g_TimerCv;
/** The interrupt time the timer thread sleeps until; a timer set due sooner wakes it. */
std::atomic<uint64_t> g_uTimerWakeAt{0};
std::atomic<uint64_t> g_cTimerWakes{0};
KUSER_SHARED_DATA g_SharedData;
/** Held while the shared page's times are written; the last interrupt time written there. */
std::atomic_flag g_PublishBusy = ATOMIC_FLAG_INIT;
std::atomic<uint64_t> g_uPublished{0};

void StoreKsystemTime(volatile KSYSTEM_TIME *p, uint64_t u)
{
    // Writers store the second high word first and the first high word last, so a reader
    // that sees both equal has a consistent low word.
    __atomic_store_n(&p->High2Time, static_cast<LONG>(u >> 32), __ATOMIC_RELEASE);
    __atomic_store_n(&p->LowPart, static_cast<ULONG>(u), __ATOMIC_RELEASE);
    __atomic_store_n(&p->High1Time, static_cast<LONG>(u >> 32), __ATOMIC_RELEASE);
}

/**
 * Writes the times of the shared page, one writer at a time and never backwards (a reader's
 * check of the high words holds only against one writer). fWait: wait for another writer;
 * otherwise leave it to the one writing, whose time is as new.
 */
void PublishTime(uint64_t uNow, bool fWait = true)
{
    while (g_PublishBusy.test_and_set(std::memory_order_acquire))
    {
        if (!fWait)
            return;
        std::this_thread::yield();
    }
    if (uNow >= g_uPublished.load(std::memory_order_relaxed))
    {
        StoreKsystemTime(&g_SharedData.InterruptTime, uNow);
        StoreKsystemTime(&g_SharedData.SystemTime, g_uSystemTimeBase + uNow);
        g_uPublished.store(uNow, std::memory_order_relaxed);
    }
    g_PublishBusy.clear(std::memory_order_release);
}

/** Fires every timer due at uNow; called with g_TimeLock held. */
void FireDue(uint64_t uNow, std::vector<std::pair<PKDPC, PKTIMER>> &dpcs)
{
    std::vector<PKTIMER> due;
    for (PKTIMER p : g_Timers)
        if (p->DueTime.QuadPart <= uNow)
            due.push_back(p);
    if (due.empty())
        return;
    std::lock_guard<std::mutex> lock(DispatcherLock());
    for (PKTIMER p : due)
    {
        p->Header.SignalState = 1;
        if (p->Dpc)
            dpcs.emplace_back(p->Dpc, p);
        if (p->Period)
            p->DueTime.QuadPart += uint64_t(p->Period) * 10000;
        else
        {
            g_Timers.erase(p);
            p->Header.Inserted = FALSE;
        }
    }
}

void SetNow(uint64_t uNow)
{
    std::vector<std::pair<PKDPC, PKTIMER>> dpcs;
    bool fFired = false;
    {
        std::lock_guard<std::mutex> lock(g_TimeLock);
        if (uNow < g_uInterruptTime.load())
            return;
        // Periodic timers fire once per period crossed.
        for (;;)
        {
            uint64_t uNext = UINT64_MAX;
            for (PKTIMER p : g_Timers)
                uNext = std::min<uint64_t>(uNext, p->DueTime.QuadPart);
            if (uNext > uNow)
                break;
            g_uInterruptTime.store(uNext);
            PublishTime(uNext);
            FireDue(uNext, dpcs);
            fFired = true;
        }
        g_uInterruptTime.store(uNow);
        PublishTime(uNow);
        // Queued with the timers' lock held: once KeCancelTimer returned, the timer is queued
        // no more, so its owner may flush the DPCs and free both (queued after the lock was let
        // go, the DPC of a timer cancelled and freed meanwhile was written to).
        for (auto &[pDpc, pTimer] : dpcs)
            KeInsertQueueDpc(pDpc, reinterpret_cast<PVOID>(uintptr_t(pTimer->DueTime.u.LowPart)),
                             reinterpret_cast<PVOID>(uintptr_t(pTimer->DueTime.u.HighPart)));
    }
    // Waits end by the host's clock: only a timer that became signalled concerns them.
    if (fFired)
        WakeWaiters();
    QuantumTick(uNow);
}

uint64_t HostNow100ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_StartTime).count() / 100;
}

/** The interrupt time now: in manual mode where the test moved it, otherwise the host's clock
 *  (which the sleeping timer thread has not caught up with). */
uint64_t NowInterruptTime()
{
    uint64_t const uSet = g_uInterruptTime.load();
    return g_fManual ? uSet : std::max(uSet, HostNow100ns());
}

void TimerThread()
{
    std::unique_lock<std::mutex> lock(g_TimeLock);
    while (!g_fStopTimer)
    {
        // Asleep until the next timer is due or a processor's quantum at DISPATCH_LEVEL ends,
        // and at most one quantum, so that a processor that rises to DISPATCH_LEVEL meanwhile
        // gets its QuantumEnd in time. Setting a timer due sooner wakes it.
        uint64_t const uNow = HostNow100ns();
        uint64_t uWake = std::min(uNow + QuantumLongestSleep100ns(), NextQuantumEnd());
        for (PKTIMER p : g_Timers)
            uWake = std::min<uint64_t>(uWake, p->DueTime.QuadPart);
        g_uTimerWakeAt.store(uWake);
        if (uWake > uNow)
            g_TimerCv.wait_until(lock, g_StartTime + std::chrono::nanoseconds(uWake * 100));
        g_uTimerWakeAt.store(0);
        if (g_fStopTimer)
            break;
        g_cTimerWakes++;
        lock.unlock();
        SetNow(HostNow100ns());
        lock.lock();
    }
}

} // namespace

void TimeStart(const Config &cfg)
{
    g_fManual = cfg.fManualTime;
    g_uTimeIncrement = cfg.uTimeIncrement;
    g_uGranted = 0;
    g_StartTime = Clock::now();
    g_uInterruptTime.store(0);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    g_uSystemTimeBase = (uint64_t(ts.tv_sec) + UINT64_C(11644473600)) * 10000000 + ts.tv_nsec / 100;
    memset(static_cast<void *>(&g_SharedData), 0, sizeof(g_SharedData));
    g_uPublished.store(0);
    PublishTime(0);
    g_fStopTimer = false;
    g_cTimerWakes.store(0);
    if (!g_fManual)
        g_TimerThread = std::thread(TimerThread);
}

void TimeStop()
{
    if (g_TimerThread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(g_TimeLock);
            g_fStopTimer = true;
        }
        g_TimerCv.notify_all();
        g_TimerThread.join();
    }
    std::lock_guard<std::mutex> lock(g_TimeLock);
    for (PKTIMER p : g_Timers)
        p->Header.Inserted = FALSE;
    g_Timers.clear();
}

bool TimerSetIn(uintptr_t lo, uintptr_t hi)
{
    // Timers found are dropped: their memory goes away with the image.
    std::lock_guard<std::mutex> lock(g_TimeLock);
    bool fFound = false;
    for (auto it = g_Timers.begin(); it != g_Timers.end();)
    {
        PKTIMER p = *it;
        uintptr_t u = reinterpret_cast<uintptr_t>(p);
        if ((u >= lo && u < hi) || (p->Dpc && Addr(p->Dpc->DeferredRoutine) >= lo && Addr(p->Dpc->DeferredRoutine) < hi))
        {
            it = g_Timers.erase(it);
            fFound = true;
        }
        else
            ++it;
    }
    return fFound;
}

Clock::time_point Deadline(const LARGE_INTEGER *pTimeout)
{
    if (!pTimeout)
        return Clock::time_point::max();
    int64_t i = pTimeout->QuadPart;
    if (i <= 0)
        return Clock::now() + std::chrono::nanoseconds(-i * 100);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return Clock::now() + std::chrono::nanoseconds(std::max<int64_t>(0, i - now.QuadPart) * 100);
}

} // namespace ntsim::detail

using namespace ntsim::detail;

namespace ntsim {

void AdvanceTime(uint64_t c100ns)
{
    SetNow(g_uInterruptTime.load() + c100ns);
}

uint64_t TimerThreadWakeCount()
{
    return g_cTimerWakes.load();
}

} // namespace ntsim

extern "C" {

KUSER_SHARED_DATA *NtSimSharedUserData() noexcept
{
    // Drivers read the page's times directly: they are brought up to now as it is asked for.
    if (!g_fManual)
        PublishTime(NowInterruptTime(), false);
    return &g_SharedData;
}

ULONGLONG KeQueryInterruptTime() noexcept { return NowInterruptTime(); }

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) noexcept
{
    CurrentTime->QuadPart = static_cast<LONGLONG>(g_uSystemTimeBase + NowInterruptTime());
}

void KeQueryTickCount(PLARGE_INTEGER TickCount) noexcept
{
    TickCount->QuadPart = static_cast<LONGLONG>(NowInterruptTime() / g_uTimeIncrement);
}

ULONG KeQueryTimeIncrement() noexcept { return g_uTimeIncrement; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) noexcept
{
    if (PerformanceFrequency)
        PerformanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(HostNow100ns());
    return li;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) noexcept
{
    // A stall keeps its processor: it spins on the clock. Giving the host processor away at
    // each look made a stall of a microsecond last a whole time slice of some other program
    // on a busy host, so that a driver polling a port thousands of times in a row held its
    // interrupt's lock for minutes.
    auto const until = Clock::now() + std::chrono::microseconds(MicroSeconds);
    while (Clock::now() < until)
        CpuRelax();
}

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) noexcept
{
    const ntsim::Config &cfg = ntsim::Knobs();
    std::lock_guard<std::mutex> lock(g_TimeLock);
    if (SetResolution)
        g_uGranted = std::clamp(DesiredTime, cfg.uMinTimerResolution, cfg.uMaxTimerResolution);
    else
        g_uGranted = 0;
    return g_uGranted ? g_uGranted : cfg.uMaxTimerResolution;
}

void KeInitializeTimer(PKTIMER Timer) noexcept { KeInitializeTimerEx(Timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) noexcept
{
    memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = Type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) noexcept
{
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) noexcept
{
    bool fWasSet;
    uint64_t uDue;
    {
        std::lock_guard<std::mutex> lock(g_TimeLock);
        uint64_t const uNow = NowInterruptTime();
        if (DueTime.QuadPart < 0)
            uDue = uNow + uint64_t(-DueTime.QuadPart);
        else
        {
            uint64_t uSys = g_uSystemTimeBase + uNow;
            uDue = uNow + (uint64_t(DueTime.QuadPart) > uSys ? uint64_t(DueTime.QuadPart) - uSys : 0);
        }
        fWasSet = g_Timers.erase(Timer) != 0;
        {
            std::lock_guard<std::mutex> dlock(DispatcherLock());
            Timer->Header.SignalState = 0;
        }
        Timer->DueTime.QuadPart = uDue;
        Timer->Period = Period;
        Timer->Dpc = Dpc;
        Timer->Header.Inserted = TRUE;
        g_Timers.insert(Timer);
    }
    // The timer thread wakes for it only when it sleeps past its due time.
    if (!g_fManual && uDue < g_uTimerWakeAt.load())
        g_TimerCv.notify_all();
    return fWasSet;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) noexcept
{
    std::lock_guard<std::mutex> lock(g_TimeLock);
    Timer->Header.Inserted = FALSE;
    return g_Timers.erase(Timer) != 0;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) noexcept
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return Timer->Header.SignalState != 0;
}

} // extern "C"
