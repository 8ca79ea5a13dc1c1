// Echo calls to "QuilProbe" through HGCMGuestCall, completed through the device's port, against
// the smallest equivalent: the same call handed by a mutex and condition-variable queue to one
// worker thread that calls the probe's table, and back. 1 and 8 calling threads; goal: the
// guest call within 3 times the queue's time.
#include <hgcm/hgcm.h>

#include <hgsvc/probe.h>
#include <hgsvc/svc-table.h>

#include <vmm/pdmvmmdev.h>

#include <rt/err.h>
#include <rt/hardened-ldr.h>
#include <rt/initterm.h>
#include <rt/ldr.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

/** One waiting caller: its completion arrives on another thread. */
struct BenchWaiter
{
    std::mutex Lock;
    std::condition_variable Cv;
    // Set and read only under Lock, so a completion that arrives before wait() is not lost: wait()
    // finds the flag set and returns at once.
    bool fDone = false;
    int32_t rc = VINF_SUCCESS;

    void done(int32_t rcDone)
    {
        std::lock_guard<std::mutex> guard(Lock);
        rc = rcDone;
        fDone = true;
        // Notified with Lock still held, so the waiter cannot see fDone, return and destroy Cv
        // before this call is through.
        Cv.notify_one();
    }
    int32_t wait()
    {
        std::unique_lock<std::mutex> lock(Lock);
        Cv.wait(lock, [this] { return fDone; });
        // Cleared for the next round. One flag and one rc mean a waiter carries one outstanding
        // call at a time.
        fDone = false;
        return rc;
    }
};

/** A guest of its own per benchmark thread: the port completes into the waiter. */
struct BenchGuest
{
    struct PortIf
    {
        // Must stay the first member: completed() casts the port's address back to PortIf to reach
        // pOwner.
        PDMIHGCMPORT Port;
        BenchGuest *pOwner;
    } If{{completed}, this};
    BenchWaiter Waiter;

    static void completed(PDMIHGCMPORT *pInterface, int32_t rc, PDMHGCMCOMMAND *)
    {
        reinterpret_cast<PortIf *>(pInterface)->pOwner->Waiter.done(rc);
    }
};

// A distinct non-null address to pass as the command. All threads share it, because completed()
// ignores the command and finds its guest through the port.
PDMHGCMCOMMAND *benchCmd()
{
    static int s_iCmd;
    return reinterpret_cast<PDMHGCMCOMMAND *>(&s_iCmd);
}

void BM_HgcmGuestCallEcho(benchmark::State &state)
{
    BenchGuest Guest;
    uint32_t u32ClientId = 0;
    // Waits only if the request was queued; with another status nothing completes, and wait()
    // would block forever.
    if (HGCMGuestConnect(&Guest.If.Port, benchCmd(), "QuilProbe", &u32ClientId) != VINF_HGCM_ASYNC_EXECUTE
        || RT_FAILURE(Guest.Waiter.wait()))
    {
        state.SkipWithError("no connection to QuilProbe");
        return;
    }
    for (auto _ : state)
    {
        HGCMGuestCall(&Guest.If.Port, benchCmd(), u32ClientId, QUIL_PROBE_FN_ECHO, 0, nullptr);
        benchmark::DoNotOptimize(Guest.Waiter.wait());
    }
    HGCMGuestDisconnect(&Guest.If.Port, benchCmd(), u32ClientId);
    // The disconnect completes through a port inside Guest, so Guest must not leave scope before
    // that completion has arrived.
    Guest.Waiter.wait();
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, since the calling thread mostly sleeps while another thread does the work; its
// CPU time would miss that.
BENCHMARK(BM_HgcmGuestCallEcho)->Threads(1)->Threads(8)->UseRealTime();

/** The baseline: the probe's own table called on one worker fed by a queue. */
class BenchEchoQueue
{
public:
    int init()
    {
        int rc = SUPR3HardenedLdrLoadAppPriv("QuilProbe", &m_hMod, 0, nullptr);
        void *pvEntry = nullptr;
        if (RT_SUCCESS(rc))
            rc = RTLdrGetSymbol(m_hMod, QUIL_HGCM_SVC_LOAD_NAME, &pvEntry);
        if (RT_FAILURE(rc))
            return rc;
        // The call handle is the BenchWaiter's address, as run() passes it, so a completion needs
        // no lookup.
        m_Helpers.pfnCallComplete = [](QUILHGCMCALLHANDLE hCall, int32_t rcCall) {
            reinterpret_cast<BenchWaiter *>(hCall)->done(rcCall);
        };
        m_Table.cbSize = sizeof(m_Table);
        m_Table.u32Version = QUIL_HGCM_SVC_VERSION;
        m_Table.pHelpers = &m_Helpers;
        rc = reinterpret_cast<PFNQUILHGCMSVCLOAD>(pvEntry)(&m_Table);
        if (RT_FAILURE(rc))
            return rc;
        // cbClient is known only after the load function has filled the table. This one block
        // serves client 1, which all calling threads share.
        m_abClient.resize(m_Table.cbClient);
        // The worker finds the queue empty and sleeps, so the connect below runs before the first
        // call.
        m_Worker = std::thread([this] { run(); });
        return m_Table.pfnConnect(m_Table.pvService, 1, m_abClient.data());
    }
    ~BenchEchoQueue()
    {
        // The worker starts only after a successful load, so joinable() also tells whether there
        // is a service to unload.
        if (m_Worker.joinable())
        {
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_fStop = true;
            }
            m_Wake.notify_one();
            // Joined before the unload, as the worker calls through the table; the library closes
            // last because the table's functions lie in it.
            m_Worker.join();
            m_Table.pfnUnload(m_Table.pvService);
        }
        if (m_hMod != NIL_RTLDRHANDLE)
            RTLdrClose(m_hMod);
    }

    int32_t call(BenchWaiter *pWaiter)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Queue.push_back(pWaiter);
        }
        m_Wake.notify_one();
        return pWaiter->wait();
    }

private:
    void run()
    {
        for (;;)
        {
            BenchWaiter *pWaiter = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Wake.wait(lock, [this] { return m_fStop || !m_Queue.empty(); });
                // Stopping takes effect only on an empty queue: with m_fStop set and three waiters
                // queued, three more calls are made before the return.
                if (m_Queue.empty())
                    return;
                pWaiter = m_Queue.front();
                m_Queue.pop_front();
            }
            // Called without m_Lock, so other threads can queue while the probe works.
            m_Table.pfnCall(m_Table.pvService, reinterpret_cast<QUILHGCMCALLHANDLE>(pWaiter), 1, m_abClient.data(),
                            QUIL_PROBE_FN_ECHO, 0, nullptr);
        }
    }

    RTLDRHANDLE m_hMod = NIL_RTLDRHANDLE;
    QUILHGCMSVCHELPERS m_Helpers{};
    QUILHGCMSVCFNTABLE m_Table{};
    std::vector<uint8_t> m_abClient;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<BenchWaiter *> m_Queue;
    bool m_fStop = false;
    std::thread m_Worker;
};

BenchEchoQueue *g_pBenchQueue = nullptr;

void BM_QueueEcho(benchmark::State &state)
{
    BenchWaiter Waiter;
    for (auto _ : state)
        benchmark::DoNotOptimize(g_pBenchQueue->call(&Waiter));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueEcho)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The services are found beside the program, by its absolute path.
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    if (RT_FAILURE(HGCMHostInit()) || RT_FAILURE(HGCMHostLoad("QuilProbe", "QuilProbe")))
        return 1;
    BenchEchoQueue Queue;
    if (RT_FAILURE(Queue.init()))
        return 1;
    // Set only after init() succeeded, and before the benchmark threads that read it start.
    g_pBenchQueue = &Queue;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pBenchQueue = nullptr;
    return RT_SUCCESS(HGCMHostShutdown()) ? 0 : 1;
}
