// Test support that joins guest programs to the host's host-guest communication in one process:
// the simulated kernel with the integration device, the guest driver image started by plug and
// play on the device's resources, and the console's host-guest communication (HGCMGuestConnect,
// HGCMGuestDisconnect, HGCMGuestCall) behind the device, completing into it as the monitor
// would. The program's guest library acts as one simulated process and reaches the driver
// through "\\.\QuilGuest"; the host's own view is HGCMHostCall. Libraries that reach the host
// without a guest driver (the 3D transport) plug HgcmJoinBackend into the device port instead.
// A test program links QuilHgcmJoin and keeps the service libraries beside itself
// (quil_hgsvc_beside).
#pragma once

#include <guestdev/guest-port.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct QUILHGCMSVCPARM;

namespace guestdev {
class IntegrationDevice;
struct HgcmCommand;
} // namespace guestdev

namespace ntsim {
class Process;
}

namespace hgcmjoin {

/** Host-guest communication running, with the services it loaded, for as long as it lives. */
class HgcmJoinHost
{
public:
    /** fRunning: a console's integration device runs host-guest communication already; the
     *  join's host uses it and neither starts nor ends it. */
    explicit HgcmJoinHost(bool fRunning = false);
    ~HgcmJoinHost();
    HgcmJoinHost(const HgcmJoinHost &) = delete;
    HgcmJoinHost &operator=(const HgcmJoinHost &) = delete;

    int InitStatus() const;
    /** The library of the same name, from beside the program. */
    int Load(const char *pszService);
    /** A guest's requests without a guest driver, each waited for until the host completes it
     *  (the device port's in-process back end below). */
    int Connect(const char *pszService, uint32_t *pidClient);
    int Disconnect(uint32_t idClient);
    int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    /** The host's own call. */
    int HostCall(const char *pszService, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    /** The console's extension of a service (a host-side clipboard), until the join ends or
     *  null replaces it. */
    int RegisterExtension(const char *pszService, int (*pfnExtension)(void *pvExtension, uint32_t u32Function, void *pvParm,
                                                                       uint32_t cbParm),
                          void *pvExtension);

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

/** The device port's in-process back end on the joined host, for tests and benchmarks of
 *  libraries that reach the host without a guest driver (the 3D transport). */
class HgcmJoinBackend final : public guestdev::PortBackend
{
public:
    HgcmJoinHost host;

    int Connect(const char *pszService, uint32_t *pidClient) override { return host.Connect(pszService, pidClient); }
    int Disconnect(uint32_t idClient) override { return host.Disconnect(idClient); }
    int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) override
    {
        return host.Call(idClient, uFunction, cParms, paParms);
    }
};

/** Services a test answers itself, ahead of the host's (scripted answers, hostile replies). */
class RoutedServices
{
public:
    virtual ~RoutedServices() = default;
    virtual bool Serves(const std::string &service) = 0;
    /** Answers a call with a status, which the join completes from its own thread; or keeps it
     *  (VINF_HGCM_ASYNC_EXECUTE) and completes it later through GuestJoin::Complete. */
    virtual int Call(guestdev::HgcmCommand *pCmd, const std::string &service, uint32_t uFunction, uint32_t cParms,
                     QUILHGCMSVCPARM *paParms) = 0;
};

/** A call the device passed on: its service, function and parameters as the host saw them. */
struct SeenCall
{
    std::string service;
    uint32_t uFunction = 0;
    std::vector<uint32_t> aTypes;
    std::vector<uint32_t> acbBuffers;   ///< 0 for values
};

/** How the join's guest differs from the usual one. */
struct GuestJoinOptions
{
    /** The kernel gives drivers no physical pages: guest programs supply the balloon's chunks. */
    bool fNoPhysicalPages = false;
    /** The host's feature bits the device reports (VMMDEV_HOST_F_*, page lists for instance). */
    uint32_t fHostFeatures = 0;
    /** Host-guest communication runs already, a console's, with the services it loaded: the
     *  join's guest reaches those (HgcmJoinHost's fRunning). */
    bool fHostRunning = false;
    /** The calls passed on are kept for TakeCalls; a long run that never takes them (a
     *  benchmark of many commands) keeps none, so the join's memory stays. */
    bool fKeepCalls = true;
};

/** The whole guest machine of one test; everything is set up by the constructor. */
class GuestJoin
{
public:
    explicit GuestJoin(const GuestJoinOptions &options = GuestJoinOptions());
    ~GuestJoin();
    GuestJoin(const GuestJoin &) = delete;
    GuestJoin &operator=(const GuestJoin &) = delete;

    /** VINF_SUCCESS when the host, the driver and the process are up; else what failed first. */
    int InitStatus() const;
    HgcmJoinHost &Host();
    guestdev::IntegrationDevice &Device();
    ntsim::Process &Process();
    /** Connects to these services' names go to them instead of the host. */
    void Route(RoutedServices *pServices);
    /** Completes a call a routed service kept, from the join's own thread. */
    void Complete(int rc, guestdev::HgcmCommand *pCmd);
    /** The calls passed on since the last call, oldest first (none without fKeepCalls). */
    std::vector<SeenCall> TakeCalls();
    /** Host-guest clients connected now, host and routed services together. */
    size_t ClientCount() const;
    /** What the simulated kernel's checks found, oldest first; the list is emptied. */
    std::vector<std::string> TakeKernelFailures();

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace hgcmjoin
