// Critical sections, event and ping-pong semaphores against the C library's mutex and condition
// variable: uncontended enter/leave, a ping-pong between two threads, and eight threads
// contending for one section (goal: within five times the mutex's time per enter and leave). Every case runs in a multi-threaded process:
// the C library skips its atomics while a process has only one thread.
#include <rt/critsect.h>
#include <rt/semevent.h>
#include <rt/sempingpong.h>
#include <rt/thread.h>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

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

} // namespace

BENCHMARK_MAIN();
