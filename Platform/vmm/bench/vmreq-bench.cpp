// A synchronous request to an emulation thread (VMR3ReqCallWait) against the smallest
// equivalent: one worker thread fed through a mutex and condition-variable queue, the caller
// waiting on a second condition variable. Goal: the request within 1.5 times the queue's time.
#include <vmm/vm.h>
#include <vmm/vmreq.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

int addOne(int *pi)
{
    return ++*pi;
}

void BM_ReqCallWait(benchmark::State &state)
{
    RTR3Init();
    PVM pVM = nullptr;
    if (VMR3Create(1, nullptr, nullptr, nullptr, nullptr, nullptr, &pVM) != VINF_SUCCESS)
    {
        state.SkipWithError("VMR3Create failed");
        return;
    }
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(addOne), 1, &i));
    VMR3Destroy(pVM);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReqCallWait)->UseRealTime();

/** The baseline: a worker serving closures from a queue, each caller waiting for its answer. */
class PlainQueue
{
public:
    PlainQueue() : m_worker([this] { run(); }) {}
    ~PlainQueue()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_fStop = true;
        }
        m_wake.notify_one();
        m_worker.join();
    }

    int call(int (*pfn)(int *), int *pi)
    {
        Item item;
        item.pfn = pfn;
        item.pi = pi;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.push_back(&item);
        }
        m_wake.notify_one();
        std::unique_lock<std::mutex> guard(item.lock);
        item.cv.wait(guard, [&item] { return item.fDone; });
        return item.rc;
    }

private:
    struct Item
    {
        int (*pfn)(int *) = nullptr;
        int *pi = nullptr;
        std::mutex lock;
        std::condition_variable cv;
        bool fDone = false;
        int rc = 0;
    };

    void run()
    {
        for (;;)
        {
            Item *pItem;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait(guard, [this] { return m_fStop || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                pItem = m_queue.front();
                m_queue.pop_front();
            }
            int rc = pItem->pfn(pItem->pi);
            std::lock_guard<std::mutex> guard(pItem->lock);
            pItem->rc = rc;
            pItem->fDone = true;
            pItem->cv.notify_one();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item *> m_queue;
    bool m_fStop = false;
    std::thread m_worker;
};

void BM_MutexCondvarQueue(benchmark::State &state)
{
    PlainQueue queue;
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.call(addOne, &i));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexCondvarQueue)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
