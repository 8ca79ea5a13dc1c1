// "QuilProbe": the test service (see hgsvc/probe.h). One instance per loaded service; the
// record file and the worker thread belong to the instance, so that one library loaded under
// two service names keeps two of each. Build variants leave out the call entry
// (QUIL_PROBE_NO_CALL), the state entries and the client data (QUIL_PROBE_NO_STATE), fail
// the entry (QUIL_PROBE_FAIL_LOAD), or refuse a host's extension (QUIL_PROBE_REFUSE_EXTENSION:
// VERR_ACCESS_DENIED for a new one; taking one back still works).
#include <hgsvc/probe.h>
#include <hgsvc/svc-helpers.h>
#include <hgsvc/svc-record.h>

#include <vmm/ssm.h>

#include <rt/string.h>
#include <rt/thread.h>


#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#if !defined(QUIL_PROBE_FAIL_LOAD)
namespace {

using ProbeClock = std::chrono::steady_clock;

// Answers calls on the service's thread and lets one worker thread finish what must end later.
// call() either returns a status at once or keeps the handle, in m_jobs with a due time or in
// m_held without one, and returns VINF_HGCM_ASYNC_EXECUTE. The worker completes jobs as they fall
// due; held calls wait for the host's release, a save, the client's end or the unload. A kept
// handle is moved out of its list under m_lock and completed after the lock is left, so it ends
// exactly once.
class Probe final : public hgsvc::Service
{
public:
    explicit Probe(const QUILHGCMSVCHELPERS *pHelpers);
    ~Probe() override;

    int connect(uint32_t idClient, void *pvClient) override;
    int disconnect(uint32_t idClient, void *pvClient) override;
    int call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *pvClient, uint32_t uFunction, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;
    int hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override;
    int saveState(uint32_t idClient, void *pvClient, PSSMHANDLE pSSM) override;
    int loadState(uint32_t idClient, void *pvClient, PSSMHANDLE pSSM) override;
    int registerExtension(PFNHGCMEXTENSION pfnExtension, void *pvExtension) override;

private:
    /** Work for the probe's thread: a call to complete, or a client to drop and then the call. */
    struct Job
    {
        // Steady clock time, so setting the wall clock neither hurries nor delays a job.
        ProbeClock::time_point due;
        uint32_t idClient;
        QUILHGCMCALLHANDLE hCall;
        int rc;
        // Marks the client's own drop request, which takeCallsOfLocked leaves in the queue.
        bool fDrop;
    };
    struct Pending
    {
        QUILHGCMCALLHANDLE hCall;
        int rc;
    };

    void worker();
    void completeAll(const std::vector<Pending> &aCalls) const;
    /** Takes the client's held and deferred calls out of the lists (caller holds m_lock). */
    std::vector<Pending> takeCallsOfLocked(uint32_t idClient, int rc);

    hgsvc::Recorder m_record;
    // Guards m_jobs, m_held, m_clients and m_fStop, which the service's thread and the worker
    // share.
    mutable std::mutex m_lock;
    std::condition_variable m_cvWork;
    std::vector<Job> m_jobs;
    std::map<uint32_t, std::vector<QUILHGCMCALLHANDLE>> m_held;
    std::set<uint32_t> m_clients;
    // Set and used without m_lock: the worker does not touch the extension, and the table's
    // functions run on the service's thread.
    PFNHGCMEXTENSION m_pfnExtension = nullptr;
    void *m_pvExtension = nullptr;
    bool m_fStop = false;
    std::thread m_worker;
};

Probe::Probe(const QUILHGCMSVCHELPERS *pHelpers) : hgsvc::Service(pHelpers)
{
    const char *pszThread = RTThreadGetName(RTThreadSelf());
    m_record.line("load %s", pszThread ? pszThread : "-");
    // Started in the body, when the lock, the lists and the record the worker uses all exist.
    m_worker = std::thread([this] { worker(); });
}

// Empties both lists under the lock, so the worker finds no further job, then waits for it to
// finish the one it may be completing. Only then are the leftovers answered and "unload" written,
// after every completion.
Probe::~Probe()
{
    std::vector<Pending> aLeft;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fStop = true;
        for (Job const &job : m_jobs)
            aLeft.push_back({job.hCall, VERR_INTERRUPTED});
        m_jobs.clear();
        for (auto const &[idClient, aCalls] : m_held)
            for (QUILHGCMCALLHANDLE hCall : aCalls)
                aLeft.push_back({hCall, VERR_INTERRUPTED});
        m_held.clear();
    }
    m_cvWork.notify_all();
    m_worker.join();
    completeAll(aLeft);
    m_record.line("unload");
}

// Call it without m_lock: the mutex is not recursive, so a completion that led back into the probe
// on this thread would deadlock.
void Probe::completeAll(const std::vector<Pending> &aCalls) const
{
    for (Pending const &pending : aCalls)
        complete(pending.hCall, pending.rc);
}

std::vector<Probe::Pending> Probe::takeCallsOfLocked(uint32_t idClient, int rc)
{
    std::vector<Pending> aCalls;
    if (auto it = m_held.find(idClient); it != m_held.end())
    {
        for (QUILHGCMCALLHANDLE hCall : it->second)
            aCalls.push_back({hCall, rc});
        m_held.erase(it);
    }
    for (auto it = m_jobs.begin(); it != m_jobs.end();)
    {
        // A drop job stays queued even when its client disconnects first; the worker still has to
        // answer that call.
        if (it->idClient == idClient && !it->fDrop)
        {
            aCalls.push_back({it->hCall, rc});
            it = m_jobs.erase(it);
        }
        else
            ++it;
    }
    return aCalls;
}

// Holds the lock except while it completes calls or drops a client. Both waits go back to the
// loop's head, so a spurious wake-up, a stop or a newly queued job is handled by looking at
// everything afresh.
void Probe::worker()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_fStop)
    {
        if (m_jobs.empty())
        {
            m_cvWork.wait(lock);
            continue;
        }
        auto itNext = m_jobs.begin();
        // The queue is in order of arrival, not of time: with jobs due in 50 ms and then 20 ms,
        // the second is picked. The strict comparison lets the earlier arrival win a tie.
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
            if (it->due < itNext->due)
                itNext = it;
        if (ProbeClock::now() < itNext->due)
        {
            // A job queued meanwhile wakes this wait too, and may be due sooner than the one
            // chosen here.
            m_cvWork.wait_until(lock, itNext->due);
            continue;
        }
        // Copied, because the erase ends the iterator's life and the job is used after the lock is
        // released.
        Job const job = *itNext;
        m_jobs.erase(itNext);
        std::vector<Pending> aCalls;
        if (job.fDrop)
        {
            aCalls = takeCallsOfLocked(job.idClient, VERR_INTERRUPTED);
            // pfnDisconnect is not called for a client the service drops itself, so disconnect()
            // will not remove it from the set.
            m_clients.erase(job.idClient);
        }
        lock.unlock();
        completeAll(aCalls);
        if (job.fDrop)
        {
            m_record.line("drop %u", job.idClient);
            // Dropped before the call completes: once the guest sees the completion, the
            // client is gone.
            dropClient(job.idClient);
        }
        complete(job.hCall, job.rc);
        lock.lock();
    }
}

int Probe::connect(uint32_t idClient, void *pvClient)
{
    m_record.line(pvClient ? "connect %u" : "connect %u nodata", idClient);
    // Without client data there is nothing to stamp; the client is still counted in m_clients.
    if (auto *pClient = static_cast<QUILPROBECLIENT *>(pvClient))
        pClient->u32Magic = QUILPROBECLIENT_MAGIC;
    std::lock_guard<std::mutex> guard(m_lock);
    m_clients.insert(idClient);
    return VINF_SUCCESS;
}

int Probe::disconnect(uint32_t idClient, void *)
{
    m_record.line("disconnect %u", idClient);
    std::vector<Pending> aCalls;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_clients.erase(idClient);
        aCalls = takeCallsOfLocked(idClient, VERR_INTERRUPTED);
    }
    completeAll(aCalls);
    return VINF_SUCCESS;
}

int Probe::call(QUILHGCMCALLHANDLE hCall, uint32_t idClient, void *pvClient, uint32_t uFunction, uint32_t cParms,
                QUILHGCMSVCPARM *paParms)
{
    m_record.line("call %u %u", idClient, uFunction);
    auto *pClient = static_cast<QUILPROBECLIENT *>(pvClient);
    uint32_t u32 = 0;
    switch (uFunction)
    {
        case QUIL_PROBE_FN_ECHO:
            // The guest chooses its own status: 0xFFFFFFFF comes back as -1. A missing or
            // unreadable parameter gives VINF_SUCCESS, not an error.
            return cParms >= 1 && RT_SUCCESS(hgsvc::getU32(paParms[0], &u32)) ? static_cast<int>(u32) : VINF_SUCCESS;

        case QUIL_PROBE_FN_DEFER:
        {
            // The second parameter is optional: 50 alone completes with VINF_SUCCESS after 50 ms,
            // while a second one that is present but not a u32 fails the call.
            uint32_t u32Status = VINF_SUCCESS;
            if (cParms < 1 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32))
                || (cParms >= 2 && RT_FAILURE(hgsvc::getU32(paParms[1], &u32Status))))
                return VERR_INVALID_PARAMETER;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // From here the worker owns the handle and may complete it before this function
                // returns.
                m_jobs.push_back({ProbeClock::now() + std::chrono::milliseconds(u32), idClient, hCall,
                                  static_cast<int>(u32Status), false});
            }
            m_cvWork.notify_all();
            return VINF_HGCM_ASYNC_EXECUTE;
        }

        case QUIL_PROBE_FN_HOLD:
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The first held call of a client creates its list. The worker needs no wake-up, since
            // held calls have no due time.
            m_held[idClient].push_back(hCall);
            return VINF_HGCM_ASYNC_EXECUTE;
        }

        case QUIL_PROBE_FN_DROP_ME:
        {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Due at once, but jobs already overdue go first.
                m_jobs.push_back({ProbeClock::now(), idClient, hCall, VINF_SUCCESS, true});
            }
            m_cvWork.notify_all();
            return VINF_HGCM_ASYNC_EXECUTE;
        }

        case QUIL_PROBE_FN_SET_VALUE:
            if (!pClient)
                return VERR_INVALID_STATE;
            if (cParms != 1 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32)))
                return VERR_INVALID_PARAMETER;
            pClient->u32Value = u32;
            return VINF_SUCCESS;

        case QUIL_PROBE_FN_GET_VALUE:
            if (!pClient)
                return VERR_INVALID_STATE;
            // Only the count is checked, as the parameter is purely an output.
            if (cParms != 1)
                return VERR_INVALID_PARAMETER;
            hgsvc::setU32(paParms[0], pClient->u32Value);
            return VINF_SUCCESS;

        default:
            return VERR_NOT_SUPPORTED;
    }
}

int Probe::hostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    m_record.line("hostcall %u", uFunction);
    uint32_t u32 = 0;
    switch (uFunction)
    {
        case QUIL_PROBE_HOST_FN_EXTENSION:
        {
            void *pv = nullptr;
            uint32_t cb = 0;
            if (cParms != 2 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32))
                || RT_FAILURE(hgsvc::getBuffer(paParms[1], &pv, &cb)))
                return VERR_INVALID_PARAMETER;
            // Called without m_lock; the extension's status becomes the host call's result
            // unchanged.
            return m_pfnExtension ? m_pfnExtension(m_pvExtension, u32, pv, cb) : VERR_NOT_SUPPORTED;
        }

        case QUIL_PROBE_HOST_FN_RELEASE:
        {
            if (cParms != 2 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32)))
                return VERR_INVALID_PARAMETER;
            std::vector<Pending> aCalls;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Releases the held calls of all clients with the host's status and reports how
                // many: two of one client and one of another give 3. Deferred calls keep their own
                // time and status.
                for (auto const &[idClient, aHeld] : m_held)
                    for (QUILHGCMCALLHANDLE hCall : aHeld)
                        aCalls.push_back({hCall, static_cast<int>(u32)});
                m_held.clear();
            }
            hgsvc::setU32(paParms[1], static_cast<uint32_t>(aCalls.size()));
            completeAll(aCalls);
            return VINF_SUCCESS;
        }

        case QUIL_PROBE_HOST_FN_STATUS:
            if (cParms != 1 || RT_FAILURE(hgsvc::getU32(paParms[0], &u32)))
                return VERR_INVALID_PARAMETER;
            return static_cast<int>(u32);

        case QUIL_PROBE_HOST_FN_CLIENTS:
        {
            if (cParms != 1)
                return VERR_INVALID_PARAMETER;
            std::lock_guard<std::mutex> guard(m_lock);
            hgsvc::setU32(paParms[0], static_cast<uint32_t>(m_clients.size()));
            return VINF_SUCCESS;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

// Ends only the client's held calls; its deferred ones stay queued for the worker.
int Probe::saveState(uint32_t idClient, void *pvClient, PSSMHANDLE pSSM)
{
    m_record.line("save %u", idClient);
    std::vector<Pending> aCalls;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_held.find(idClient); it != m_held.end())
        {
            for (QUILHGCMCALLHANDLE hCall : it->second)
                aCalls.push_back({hCall, VINF_SUCCESS});
            m_held.erase(it);
        }
    }
    // Completed inside the save: the host reports them as saved with the state.
    completeAll(aCalls);
    auto const *pClient = static_cast<const QUILPROBECLIENT *>(pvClient);
    // One u32 is written even without client data, so loadState always has one to read.
    return SSMR3PutU32(pSSM, pClient ? pClient->u32Value : 0);
}

int Probe::loadState(uint32_t idClient, void *pvClient, PSSMHANDLE pSSM)
{
    m_record.line("restore %u", idClient);
    uint32_t u32 = 0;
    int rc = SSMR3GetU32(pSSM, &u32);
    // A failed read leaves the client's value as it was; without client data the value is read and
    // discarded.
    if (RT_SUCCESS(rc))
        if (auto *pClient = static_cast<QUILPROBECLIENT *>(pvClient))
            pClient->u32Value = u32;
    return rc;
}

int Probe::registerExtension(PFNHGCMEXTENSION pfnExtension, void *pvExtension)
{
#if defined(QUIL_PROBE_REFUSE_EXTENSION)
    if (pfnExtension)
    {
        m_record.line("extension refused");
        return VERR_ACCESS_DENIED;
    }
#endif
    m_record.line(pfnExtension ? "extension set" : "extension cleared");
    m_pfnExtension = pfnExtension;
    m_pvExtension = pvExtension;
    return VINF_SUCCESS;
}

} // namespace
#endif

// The first matching branch wins. QUIL_PROBE_FAIL_LOAD must come first, because Probe is not
// compiled in that build, and the table is left untouched. QUIL_PROBE_REFUSE_EXTENSION acts inside
// registerExtension, so it combines with the other variants.
extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
#if defined(QUIL_PROBE_FAIL_LOAD)
    (void)ptable;
    return VERR_ACCESS_DENIED;
#elif defined(QUIL_PROBE_NO_CALL)
    return hgsvc::load<Probe>(ptable, sizeof(QUILPROBECLIENT), hgsvc::kOmitCall);
#elif defined(QUIL_PROBE_NO_STATE)
    return hgsvc::load<Probe>(ptable, 0, hgsvc::kOmitState);
#else
    return hgsvc::load<Probe>(ptable, sizeof(QUILPROBECLIENT));
#endif
}
