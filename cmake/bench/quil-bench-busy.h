// Busy loops a benchmark starts for its figures on a host whose processors are taken:
// QUIL_BENCH_BUSY_LOOPS=<n> starts n threads that spin without end, the first on the first
// processor the program may run on (its affinity, as `taskset` sets it), the next on the next,
// and so on round; "all" starts one on each of those processors. Unset or 0: none. They spin at
// the program's own priority until the object goes.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

class QuilBenchBusyLoops
{
public:
    QuilBenchBusyLoops()
    {
        const char *psz = std::getenv("QUIL_BENCH_BUSY_LOOPS");
        cpu_set_t set;
        CPU_ZERO(&set);
        if (!psz || !*psz || sched_getaffinity(0, sizeof(set), &set) != 0)
            return;
        std::vector<int> cpus;
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
        size_t const cLoops = std::strcmp(psz, "all") == 0 ? cpus.size() : std::strtoul(psz, nullptr, 10);
        for (size_t i = 0; i < cLoops && !cpus.empty(); i++)
            m_threads.emplace_back([this, iCpu = cpus[i % cpus.size()]] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(iCpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
                while (!m_fStop.load(std::memory_order_relaxed))
                {
                }
            });
    }
    ~QuilBenchBusyLoops()
    {
        m_fStop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }
    QuilBenchBusyLoops(const QuilBenchBusyLoops &) = delete;
    QuilBenchBusyLoops &operator=(const QuilBenchBusyLoops &) = delete;

    size_t Count() const { return m_threads.size(); }

private:
    std::atomic<bool> m_fStop{false};
    std::vector<std::thread> m_threads;
};
