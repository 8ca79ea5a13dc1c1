// Critical sections, event and ping-pong semaphores against the C library's mutex and condition
// variable: uncontended enter/leave, a ping-pong between two threads, and eight threads
// contending for one section (goal: within five times the mutex's time per enter and leave with
// processors free and beside 7 busy loops on 13 processors, `QUIL_BENCH_BUSY_LOOPS=7 taskset -c
// 0-12`; within ten times with the eight threads on 4 processors, `taskset -c 0-3`). Every case
// runs in a multi-threaded process: the C library skips its atomics while a process has only one
// thread. Manual-reset events: a ping-pong of two of them (the hand-offs a waiter's watch
// catches), and waits whose signals come a millisecond late, with the processor time each wait
// takes (a wait that only sleeps takes a few microseconds; watching in vain on every wait would
// take the whole watch). And the longest wait of eight threads that enter one section again and
// again, against a mutex's in the same run (goal: at most 10 ms on 2 and on 4 processors, or at
// most twice the mutex's where the host makes even the mutex wait over 5 ms).
#include <rt/critsect.h>
#include <rt/semevent.h>
#include <rt/sempingpong.h>
#include <rt/thread.h>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>
#include <quil-bench.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/** The busy loops that QUIL_BENCH_BUSY_LOOPS asks for, for the whole run. */
QuilBenchBusyLoops const g_BusyLoops;

/** Starts an idle thread once, so that the process counts as multi-threaded. */
void makeMultiThreaded()
{
    static bool const s_fStarted = [] {
        std::thread([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
        return true;
    }();
    (void)s_fStarted;
}

void BM_CritSectEnterLeave(benchmark::State &state)
{
    makeMultiThreaded();
    RTCRITSECTION CritSect;
    RTCritSectInit(&CritSect);
    for (auto _ : state)
    {
        RTCritSectEnter(&CritSect);
        RTCritSectLeave(&CritSect);
    }
    RTCritSectDelete(&CritSect);
}
BENCHMARK(BM_CritSectEnterLeave);

void BM_PthreadMutexLockUnlock(benchmark::State &state)
{
    makeMultiThreaded();
    pthread_mutex_t Mtx = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state)
    {
        pthread_mutex_lock(&Mtx);
        pthread_mutex_unlock(&Mtx);
    }
    benchmark::DoNotOptimize(Mtx);
}
BENCHMARK(BM_PthreadMutexLockUnlock);

/** One iteration: this thread signals the partner and waits for its answer. */
void BM_EventPingPong(benchmark::State &state)
{
    RTSEMEVENT hPing, hPong;
    RTSemEventCreate(&hPing);
    RTSemEventCreate(&hPong);
    std::atomic<bool> fStop{false};
    std::thread Partner([&] {
        for (;;)
        {
            RTSemEventWait(hPing, RT_INDEFINITE_WAIT);
            if (fStop.load(std::memory_order_relaxed))
                break;
            RTSemEventSignal(hPong);
        }
    });
    for (auto _ : state)
    {
        RTSemEventSignal(hPing);
        RTSemEventWait(hPong, RT_INDEFINITE_WAIT);
    }
    fStop = true;
    RTSemEventSignal(hPing);
    Partner.join();
    RTSemEventDestroy(hPing);
    RTSemEventDestroy(hPong);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

/** The same with manual-reset events, each side resetting the event it waited on. */
void BM_EventMultiPingPong(benchmark::State &state)
{
    RTSEMEVENTMULTI hPing, hPong;
    RTSemEventMultiCreate(&hPing);
    RTSemEventMultiCreate(&hPong);
    std::atomic<bool> fStop{false};
    std::thread Partner([&] {
        for (;;)
        {
            RTSemEventMultiWait(hPing, RT_INDEFINITE_WAIT);
            RTSemEventMultiReset(hPing);
            if (fStop.load(std::memory_order_relaxed))
                break;
            RTSemEventMultiSignal(hPong);
        }
    });
    for (auto _ : state)
    {
        RTSemEventMultiSignal(hPing);
        RTSemEventMultiWait(hPong, RT_INDEFINITE_WAIT);
        RTSemEventMultiReset(hPong);
    }
    fStop = true;
    RTSemEventMultiSignal(hPing);
    Partner.join();
    RTSemEventMultiDestroy(hPing);
    RTSemEventMultiDestroy(hPong);
}
BENCHMARK(BM_EventMultiPingPong)->UseRealTime();

/** The waiting thread's processor time per wait while each signal comes 1 ms after the wait
 *  began, and how late the waiter wakes after the signal. */
void BM_EventMultiLateSignals(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    RTSEMEVENTMULTI hEvent;
    RTSemEventMultiCreate(&hEvent);
    std::atomic<int64_t> nsSignalled{0};
    std::atomic<int> iRound{0};
    std::atomic<bool> fStop{false};
    std::thread Signaller([&] {
        for (int i = 1; !fStop.load(std::memory_order_relaxed); i++)
        {
            while (iRound.load(std::memory_order_acquire) < i && !fStop.load(std::memory_order_relaxed))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            nsSignalled.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            RTSemEventMultiSignal(hEvent);
        }
    });
    auto const cpuNow = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
    };
    double cUsCpu = 0, cUsLate = 0;
    int cRounds = 0;
    for (auto _ : state)
    {
        iRound.fetch_add(1, std::memory_order_release);
        double const usCpu0 = cpuNow();
        RTSemEventMultiWait(hEvent, RT_INDEFINITE_WAIT);
        cUsCpu += cpuNow() - usCpu0;
        cUsLate += double(Clock::now().time_since_epoch().count() - nsSignalled.load(std::memory_order_acquire)) / 1e3;
        RTSemEventMultiReset(hEvent);
        cRounds++;
    }
    fStop = true;
    iRound.fetch_add(1, std::memory_order_release);
    Signaller.join();
    RTSemEventMultiDestroy(hEvent);
    state.counters["cpu_us_per_wait"] = cUsCpu / cRounds;
    state.counters["wake_us"] = cUsLate / cRounds;
}
BENCHMARK(BM_EventMultiLateSignals)->UseRealTime()->Iterations(300);

void BM_CondVarPingPong(benchmark::State &state)
{
    std::mutex Mtx;
    std::condition_variable CondPing, CondPong;
    bool fPing = false, fPong = false, fStop = false;
    std::thread Partner([&] {
        std::unique_lock Lock(Mtx);
        for (;;)
        {
            CondPing.wait(Lock, [&] { return fPing; });
            fPing = false;
            if (fStop)
                break;
            fPong = true;
            CondPong.notify_one();
        }
    });
    for (auto _ : state)
    {
        std::unique_lock Lock(Mtx);
        fPing = true;
        CondPing.notify_one();
        CondPong.wait(Lock, [&] { return fPong; });
        fPong = false;
    }
    {
        std::lock_guard Lock(Mtx);
        fStop = true;
        fPing = true;
    }
    CondPing.notify_one();
    Partner.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

/** One round trip of the ping-pong pair (goal: within 1.5 times BM_CondVarPingPong). */
void BM_SemPingPongRoundTrip(benchmark::State &state)
{
    RTPINGPONG PingPong;
    RTSemPingPongInit(&PingPong);
    std::atomic<bool> fStop{false};
    std::thread Pong([&] {
        for (;;)
        {
            RTSemPongWait(&PingPong, RT_INDEFINITE_WAIT);
            bool const fLast = fStop.load(std::memory_order_relaxed);
            RTSemPong(&PingPong);
            if (fLast)
                break;
        }
    });
    for (auto _ : state)
    {
        RTSemPing(&PingPong);
        RTSemPingWait(&PingPong, RT_INDEFINITE_WAIT);
    }
    fStop = true;
    RTSemPing(&PingPong);
    RTSemPingWait(&PingPong, RT_INDEFINITE_WAIT);
    Pong.join();
    RTSemPingPongDelete(&PingPong);
}
BENCHMARK(BM_SemPingPongRoundTrip)->UseRealTime();

/** Eight threads on one section. */
RTCRITSECTION g_Contended;
uint64_t g_cContended = 0;

void BM_CritSectContended(benchmark::State &state)
{
    if (state.thread_index() == 0)
        RTCritSectInit(&g_Contended);
    for (auto _ : state)
    {
        RTCritSectEnter(&g_Contended);
        g_cContended++;
        RTCritSectLeave(&g_Contended);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CritSectContended)->Threads(8)->UseRealTime();

pthread_mutex_t g_ContendedMtx = PTHREAD_MUTEX_INITIALIZER;

void BM_PthreadMutexContended(benchmark::State &state)
{
    for (auto _ : state)
    {
        pthread_mutex_lock(&g_ContendedMtx);
        g_cContended++;
        pthread_mutex_unlock(&g_ContendedMtx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PthreadMutexContended)->Threads(8)->UseRealTime();

/**
 * The longest time one enter waited while eight threads enter the lock for the given time, each
 * holding it for 50 spins and entering again at once, in ms.
 */
template <typename FnEnter, typename FnLeave>
double longestWaitMs(FnEnter fnEnter, FnLeave fnLeave, std::chrono::milliseconds run)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kcThreads = 8;
    std::atomic<bool> fStop{false};
    std::vector<Clock::duration> longest(kcThreads, Clock::duration::zero());
    std::vector<std::thread> threads;
    for (int i = 0; i < kcThreads; i++)
        threads.emplace_back([&, i] {
            volatile uint32_t uSpin = 0;
            while (!fStop.load(std::memory_order_relaxed))
            {
                Clock::time_point const tsAsked = Clock::now();
                fnEnter();
                longest[i] = std::max(longest[i], Clock::now() - tsAsked);
                for (int j = 0; j < 50; j++)
                    uSpin = uSpin + 1;
                g_cContended++;
                fnLeave();
            }
        });
    std::this_thread::sleep_for(run);
    fStop = true;
    for (std::thread &thread : threads)
        thread.join();
    return std::chrono::duration<double, std::milli>(*std::max_element(longest.begin(), longest.end())).count();
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/** Rounds of 2 s for the section, then as long for the mutex; the medians of their longest waits. */
void BM_CritSectLongestWait(benchmark::State &state)
{
    std::chrono::milliseconds const run(quilBenchSmoke() ? 200 : 2000);
    RTCRITSECTION CritSect;
    RTCritSectInit(&CritSect);
    pthread_mutex_t Mtx = PTHREAD_MUTEX_INITIALIZER;
    std::vector<double> critSect, mutex;
    for (auto _ : state)
    {
        critSect.push_back(longestWaitMs([&] { RTCritSectEnter(&CritSect); }, [&] { RTCritSectLeave(&CritSect); }, run));
        mutex.push_back(longestWaitMs([&] { pthread_mutex_lock(&Mtx); }, [&] { pthread_mutex_unlock(&Mtx); }, run));
    }
    RTCritSectDelete(&CritSect);
    double const msCritSect = medianOf(critSect), msMutex = medianOf(mutex);
    state.counters["longest_ms"] = benchmark::Counter(msCritSect);
    state.counters["worst_round_ms"] = benchmark::Counter(*std::max_element(critSect.begin(), critSect.end()));
    state.counters["mutex_longest_ms"] = benchmark::Counter(msMutex);
    state.counters["ratio"] = benchmark::Counter(msMutex > 0 ? msCritSect / msMutex : 0);
}
BENCHMARK(BM_CritSectLongestWait)->Iterations(quilBenchIterations(5))->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
