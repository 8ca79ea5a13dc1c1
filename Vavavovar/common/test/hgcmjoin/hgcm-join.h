// Test support that joins guest programs to the host's host-guest communication in one process:
// the guest device port's back end hands connects, disconnects and calls to the console's
// host-guest communication (HGCMGuestConnect, HGCMGuestDisconnect, HGCMGuestCall) and waits for
// their completion on its port, as the integration device would; the host's own view is
// HGCMHostCall. A test program links QuilHgcmJoin and keeps the service libraries beside itself
// (quil_hgsvc_beside).
#pragma once

#include <guestdev/guest-port.h>

#include <cstdint>
#include <memory>

struct QUILHGCMSVCPARM;

namespace hgcmjoin {

/** Host-guest communication running, with the services it loaded, for as long as it lives. */
class HgcmJoinHost
{
public:
    HgcmJoinHost();
    ~HgcmJoinHost();
    HgcmJoinHost(const HgcmJoinHost &) = delete;
    HgcmJoinHost &operator=(const HgcmJoinHost &) = delete;

    int InitStatus() const;
    /** The library of the same name, from beside the program. */
    int Load(const char *pszService);
    /** The guest's requests, each waited for until the host completes it. */
    int Connect(const char *pszService, uint32_t *pidClient);
    int Disconnect(uint32_t idClient);
    int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);
    /** The host's own call. */
    int HostCall(const char *pszService, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

/** The device port's back end on the joined host, for tests and benchmarks that need no more. */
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

} // namespace hgcmjoin
