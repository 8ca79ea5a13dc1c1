// The join: the simulated kernel, the integration device, the guest driver image, and the
// console's host-guest communication as the device's connector, its completion port handing
// each finished command back to the device.
#include "hgcm-join.h"

#include <guestdev/guest-port.h>
#include <guestdev/hgcm-connector.h>
#include <guestdev/integration-device.h>


#include <hgcm/hgcm.h>
#include <vmm/pdmvmmdev.h>

#include <nt/sim.h>

#include <rt/err.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace hgcmjoin {

// Two test fixtures for host-guest communication. HgcmJoinHost calls the console's host directly
// and turns its asynchronous connect, disconnect and call into blocking ones. GuestJoin puts a
// simulated kernel and the guest driver image on top, and its Impl is the connector that receives
// the device's requests. A service that the test routes is answered by the test's own object, and
// the rest go to the real host. Host completions reach the device on whatever thread reports them,
// while routed ones go through a queue and a completer thread. GuestJoin tears down in a fixed
// order, because completions may arrive until the host is gone.
struct HgcmJoinHost::Impl
{
    /** The port and its owner: the completion finds the one through the other. */
    struct PortIf
    {
        // Must stay the first member: completed() gets a pointer to the port and casts it back to
        // the PortIf around it.
        PDMIHGCMPORT Port;
        Impl *pOwner;
    } If{{completed}, this};
    int rcInit = VERR_WRONG_ORDER;
    bool fOwner = false;   ///< the join started host-guest communication and ends it
    HGCMEXTENSIONHANDLE hExtension = nullptr;
    std::mutex lock;
    std::condition_variable done;
    // Results that have arrived but that no Run() has taken yet, keyed by the command token.
    std::map<PDMHGCMCOMMAND *, int> results;

    static void completed(PDMIHGCMPORT *pInterface, int32_t rc, PDMHGCMCOMMAND *pCmd)
    {
        Impl *pThis = reinterpret_cast<PortIf *>(pInterface)->pOwner;
        std::lock_guard<std::mutex> guard(pThis->lock);
        pThis->results[pCmd] = rc;
        // Several threads may wait in Run() for different commands, so all are woken and each
        // looks for its own token.
        pThis->done.notify_all();
    }

    /** Hands one request over and waits for its completion on the port. */
    template <typename Fn>
    int Run(Fn &&fnSubmit)
    {
        // A command is only a token to the host: a fresh address per request.
        auto pbToken = std::make_unique<uint8_t>();
        auto *pCmd = reinterpret_cast<PDMHGCMCOMMAND *>(pbToken.get());
        int rc = fnSubmit(&If.Port, pCmd);
        // Any other status means the request ended at once and no completion follows, so waiting
        // would hang.
        if (rc != VINF_HGCM_ASYNC_EXECUTE)
            return rc;
        std::unique_lock<std::mutex> guard(lock);
        // The completion may come before this wait begins. The predicate looks in the map first,
        // so an early result is not missed.
        done.wait(guard, [&] { return results.count(pCmd) != 0; });
        rc = results[pCmd];
        results.erase(pCmd);
        return rc;
    }
};

// With fRunning the host was started elsewhere: the status is success and the destructor leaves it
// running. Otherwise HGCMHostInit() runs here, and only its success makes this object the one that
// shuts it down.
HgcmJoinHost::HgcmJoinHost(bool fRunning) : m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->rcInit = fRunning ? VINF_SUCCESS : HGCMHostInit();
    m_pImpl->fOwner = !fRunning && RT_SUCCESS(m_pImpl->rcInit);
}

HgcmJoinHost::~HgcmJoinHost()
{
    if (m_pImpl->hExtension)
        HGCMHostUnregisterServiceExtension(m_pImpl->hExtension);
    if (m_pImpl->fOwner)
        HGCMHostShutdown();
}

int HgcmJoinHost::InitStatus() const
{
    return m_pImpl->rcInit;
}

int HgcmJoinHost::Load(const char *pszService)
{
    return HGCMHostLoad(pszService, pszService);
}

// Blocks until the connect has completed, so the name and the id's location need to stay valid
// only for the duration of this call.
int HgcmJoinHost::Connect(const char *pszService, uint32_t *pidClient)
{
    return m_pImpl->Run([&](PDMIHGCMPORT *pPort, PDMHGCMCOMMAND *pCmd) {
        return HGCMGuestConnect(pPort, pCmd, pszService, pidClient);
    });
}

int HgcmJoinHost::Disconnect(uint32_t idClient)
{
    return m_pImpl->Run([&](PDMIHGCMPORT *pPort, PDMHGCMCOMMAND *pCmd) {
        return HGCMGuestDisconnect(pPort, pCmd, idClient);
    });
}

// Blocks until the service completes the call. If the service leaves it pending, another thread
// has to bring about the completion.
int HgcmJoinHost::Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    return m_pImpl->Run([&](PDMIHGCMPORT *pPort, PDMHGCMCOMMAND *pCmd) {
        return HGCMGuestCall(pPort, pCmd, idClient, uFunction, cParms, paParms);
    });
}

// Holds one extension at a time. The previous one is removed first, so it is gone even if the new
// registration fails; a null function only removes.
int HgcmJoinHost::RegisterExtension(const char *pszService,
                                    int (*pfnExtension)(void *pvExtension, uint32_t u32Function, void *pvParm, uint32_t cbParm),
                                    void *pvExtension)
{
    if (m_pImpl->hExtension)
        HGCMHostUnregisterServiceExtension(m_pImpl->hExtension);
    // Cleared so that neither the destructor nor a later registration unregisters the same handle
    // twice.
    m_pImpl->hExtension = nullptr;
    if (!pfnExtension)
        return VINF_SUCCESS;
    return HGCMHostRegisterServiceExtension(&m_pImpl->hExtension, pszService, pfnExtension, pvExtension);
}

int HgcmJoinHost::HostCall(const char *pszService, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    return HGCMHostCall(pszService, uFunction, cParms, paParms);
}

namespace {

/** The hardware id the join's device is enumerated with. */
constexpr char16_t kwszJoinHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";
/** Client ids of routed services: above what the host hands out in a test. */
constexpr uint32_t kJoinFirstRoutedClient = 0x40000000;

} // namespace

// The device's connector. Calls and disconnects carry only a client id, so the two client maps
// tell whether the id belongs to a routed service or to the host.
struct GuestJoin::Impl final : public guestdev::HgcmConnector
{
    /** The port and its owner: the completion finds the one through the other. */
    struct PortIf
    {
        PDMIHGCMPORT Port;
        Impl *pOwner;
    } If{{completed}, this};

    int rcInit = VERR_WRONG_ORDER;
    bool fKernel = false;
    bool fKeepCalls = true;
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<HgcmJoinHost> pHost;
    PDRIVER_OBJECT pDriver = nullptr;
    PDEVICE_OBJECT pPdo = nullptr;
    std::unique_ptr<ntsim::Process> pProc;

    mutable std::mutex lock;
    /** Held from recording a call for the host until it is passed on, so that a call
     *  TakeCalls() returns has reached its service (whose later host calls queue behind it). */
    std::mutex passOn;
    std::condition_variable cv;
    RoutedServices *pRouted = nullptr;
    std::map<uint32_t, std::string> routedClients;
    // Counts up from the base: the first routed client gets 0x40000000, the second 0x40000001. Ids
    // are not reused.
    uint32_t idNextRouted = kJoinFirstRoutedClient;
    /** Connects on their way to the host: the name and where the id will be. */
    std::map<guestdev::HgcmCommand *, std::pair<std::string, uint32_t *>> hostConnects;
    std::map<uint32_t, std::string> hostClientNames;
    std::vector<SeenCall> calls;
    std::deque<std::pair<int, guestdev::HgcmCommand *>> completions;
    bool fStop = false;
    // Declared last because the thread starts during construction and uses the lock, the condition
    // variable, the queue and the stop flag at once.
    std::thread completer{[this] { RunCompleter(); }};

    static void completed(PDMIHGCMPORT *pInterface, int32_t rc, PDMHGCMCOMMAND *pCmd)
    {
        Impl *pThis = reinterpret_cast<PortIf *>(pInterface)->pOwner;
        auto *pDevCmd = reinterpret_cast<guestdev::HgcmCommand *>(pCmd);
        {
            std::lock_guard<std::mutex> guard(pThis->lock);
            if (auto it = pThis->hostConnects.find(pDevCmd); it != pThis->hostConnects.end())
            {
                // The id is read through the device's pointer, which the host has filled in by
                // now. A failed connect leaves no client behind.
                if (RT_SUCCESS(rc))
                    pThis->hostClientNames[*it->second.second] = it->second.first;
                pThis->hostConnects.erase(it);
            }
        }
        pThis->pDev->HgcmCompleted(rc, pDevCmd);
    }

    void RunCompleter()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            cv.wait(guard, [this] { return fStop || !completions.empty(); });
            // Empty here means that stopping was requested. Completions still queued are delivered
            // before the thread ends.
            if (completions.empty())
                return;
            auto const [rc, pCmd] = completions.front();
            completions.pop_front();
            // The device is called without the lock: Queue() and the connector methods take it
            // too, and it is not recursive.
            guard.unlock();
            pDev->HgcmCompleted(rc, pCmd);
            guard.lock();
        }
    }

    void Queue(int rc, guestdev::HgcmCommand *pCmd)
    {
        std::lock_guard<std::mutex> guard(lock);
        completions.emplace_back(rc, pCmd);
        cv.notify_all();
    }

    static PDMHGCMCOMMAND *AsToken(guestdev::HgcmCommand *pCmd) { return reinterpret_cast<PDMHGCMCOMMAND *>(pCmd); }

    // Returns the asynchronous status for a routed service as well, with its success queued. For a
    // host service, the id's location must stay valid until completion, when completed() reads it.
    int Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) override
    {
        // The device's location record and the host's have one layout: the type, then the name.
        std::string const name(pLoc->achName, strnlen(pLoc->achName, sizeof(pLoc->achName)));
        const char *pszName = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (pRouted && pRouted->Serves(name))
            {
                *pu32ClientId = idNextRouted++;
                routedClients[*pu32ClientId] = name;
                completions.emplace_back(VINF_SUCCESS, pCmd);
                cv.notify_all();
                return VINF_HGCM_ASYNC_EXECUTE;
            }
            // Entered before the host is called, since the completion may run on another thread
            // before that call returns.
            hostConnects[pCmd] = {name, pu32ClientId};   // a client once it completes well
            // The host reads the name on its own thread: it lives in the map until then.
            pszName = hostConnects[pCmd].first.c_str();
        }
        int rc = HGCMGuestConnect(&If.Port, AsToken(pCmd), pszName, pu32ClientId);
        if (rc != VINF_HGCM_ASYNC_EXECUTE)
        {
            std::lock_guard<std::mutex> guard(lock);
            // No completion follows a synchronous answer, so the entry is settled here, and the
            // client recorded if the connect succeeded.
            if (hostConnects.erase(pCmd) && RT_SUCCESS(rc))
                hostClientNames[*pu32ClientId] = name;
        }
        return rc;
    }

    int Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (routedClients.erase(u32ClientId))
            {
                completions.emplace_back(VINF_SUCCESS, pCmd);
                cv.notify_all();
                return VINF_HGCM_ASYNC_EXECUTE;
            }
            // Forgotten when the request is made, so ClientCount() drops at once, whatever the
            // host answers.
            hostClientNames.erase(u32ClientId);
        }
        return HGCMGuestDisconnect(&If.Port, AsToken(pCmd), u32ClientId);
    }

    // Records the call, then passes it to the routed service or to the host.
    int Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override
    {
        SeenCall seen;
        seen.uFunction = u32Function;
        for (uint32_t i = 0; i < cParms; i++)
        {
            seen.aTypes.push_back(paParms[i].type);
            // Only pointer parameters have a size: an integer followed by a 16-byte buffer gives
            // 0, 16. Taken before the call is passed on, so it shows what the guest sent.
            seen.acbBuffers.push_back(paParms[i].type == QUIL_HGCM_SVC_PARM_PTR ? paParms[i].u.pointer.size : 0);
        }
        std::string service;
        RoutedServices *pServices = nullptr;
        // Taken before the state lock, in the same order as in TakeCalls(); the opposite order
        // could deadlock.
        std::unique_lock<std::mutex> passing(passOn);
        {
            std::lock_guard<std::mutex> guard(lock);
            if (auto it = routedClients.find(u32ClientId); it != routedClients.end())
            {
                service = it->second;
                pServices = pRouted;
            }
            else if (auto itHost = hostClientNames.find(u32ClientId); itHost != hostClientNames.end())
                seen.service = itHost->second;
            if (pServices)
                seen.service = service;
            if (fKeepCalls)
                calls.push_back(std::move(seen));
        }
        if (!pServices)
            return HGCMGuestCall(&If.Port, AsToken(pCmd), u32ClientId, u32Function, cParms, paParms);
        // Released before the routed service runs, so a service that takes long does not hold up
        // other calls or TakeCalls().
        passing.unlock();
        int const rc = pServices->Call(pCmd, service, u32Function, cParms, paParms);
        // An immediate result, good or bad, is queued, so the device sees one asynchronous path. A
        // service that returns the asynchronous status itself must finish the command through
        // GuestJoin::Complete().
        if (rc != VINF_HGCM_ASYNC_EXECUTE)
            Queue(rc, pCmd);
        return VINF_HGCM_ASYNC_EXECUTE;
    }
};

// Stops at the first failure and keeps it for InitStatus(). Process() can be used only after
// success, since the process is created last.
GuestJoin::GuestJoin(const GuestJoinOptions &options) : m_pImpl(std::make_unique<Impl>())
{
    Impl &d = *m_pImpl;
    ntsim::Config cfg;
    cfg.fManualTime = false;   // the driver's waits read the running clock
    ntsim::Start(cfg);
    d.fKernel = true;
    d.fKeepCalls = options.fKeepCalls;
    // Done before the driver image is loaded, so that the driver meets a kernel without the
    // routine.
    if (options.fNoPhysicalPages)
        ntsim::RemoveSystemRoutine("MmAllocatePagesForMdl");
    d.pDev = std::make_unique<guestdev::IntegrationDevice>();
    if (options.fHostFeatures)
    {
        guestdev::HostVersion version;
        version.fFeatures = options.fHostFeatures;
        d.pDev->SetHostVersion(version);
    }
    d.pHost = std::make_unique<HgcmJoinHost>(options.fHostRunning);
    d.rcInit = d.pHost->InitStatus();
    if (RT_FAILURE(d.rcInit))
        return;
    // Set before the driver starts, so requests made during its start already find the connector.
    d.pDev->SetHgcmConnector(&d);

    NTSTATUS rc = STATUS_SUCCESS;
    d.pDriver = ntsim::LoadDriver(QUIL_HGCMJOIN_GUEST_IMAGE, u"\\Driver\\QuilGuest", &rc);
    if (d.pDriver)
    {
        ntsim::RegisterHardwareId(kwszJoinHardwareId, d.pDriver);
        d.pPdo = ntsim::PnpCreateDevice(kwszJoinHardwareId, &rc);
        if (d.pPdo)
            rc = ntsim::PnpStart(d.pPdo, d.pDev->Resources(), d.pDev->Resources());
    }
    // Covers loading, device creation and start alike. What did succeed stays in place for the
    // destructor to undo.
    if (rc != STATUS_SUCCESS)
    {
        d.rcInit = VERR_OPEN_FAILED;
        return;
    }
    d.pProc = ntsim::CreateProcess(sizeof(void *) == 4);
    guestdev::SetPortProcess(d.pProc.get());
}

// Undoes the constructor and copes with one that stopped halfway. The completer runs on through
// process end and driver unload, because disconnects of routed clients complete through it.
GuestJoin::~GuestJoin()
{
    Impl &d = *m_pImpl;
    guestdev::SetPortProcess(nullptr);
    // The process's end closes its handles: the driver ends their clients on the host.
    d.pProc.reset();
    if (d.pPdo)
        ntsim::PnpRemove(d.pPdo, false);
    if (d.pDriver)
        ntsim::UnloadDriver(d.pDriver);
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.fStop = true;
        d.cv.notify_all();
    }
    // The thread may still be handing over queued completions, so the device must exist until it
    // has ended.
    d.completer.join();
    if (d.pDev)
        d.pDev->SetHgcmConnector(nullptr);
    // The host goes before the device, since completed() calls into the device.
    d.pHost.reset();
    d.pDev.reset();
    if (d.fKernel)
        ntsim::Stop();
}

int GuestJoin::InitStatus() const
{
    return m_pImpl->rcInit;
}

HgcmJoinHost &GuestJoin::Host()
{
    return *m_pImpl->pHost;
}

guestdev::IntegrationDevice &GuestJoin::Device()
{
    return *m_pImpl->pDev;
}

ntsim::Process &GuestJoin::Process()
{
    return *m_pImpl->pProc;
}

// Affects later connects; clients already connected to the host stay there. The object is not
// owned and must outlive its use.
void GuestJoin::Route(RoutedServices *pServices)
{
    std::lock_guard<std::mutex> guard(m_pImpl->lock);
    m_pImpl->pRouted = pServices;
}

// Only queues the result; the device hears of it on the completer thread, so a service may call
// this from within its own Call().
void GuestJoin::Complete(int rc, guestdev::HgcmCommand *pCmd)
{
    m_pImpl->Queue(rc, pCmd);
}

size_t GuestJoin::ClientCount() const
{
    std::lock_guard<std::mutex> guard(m_pImpl->lock);
    return m_pImpl->hostClientNames.size() + m_pImpl->routedClients.size();
}

// Waits for a call that is just being passed to the host, then empties the list, so each call is
// returned once.
std::vector<SeenCall> GuestJoin::TakeCalls()
{
    std::lock_guard<std::mutex> passed(m_pImpl->passOn);
    std::lock_guard<std::mutex> guard(m_pImpl->lock);
    return std::exchange(m_pImpl->calls, {});
}

std::vector<std::string> GuestJoin::TakeKernelFailures()
{
    return ntsim::TakeFailures();
}

} // namespace hgcmjoin
