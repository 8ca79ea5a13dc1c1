// The guest machine's host side of host-guest calls: the integration device's connector on the
// minimal service host, each request run on a thread of the connector's pool (a service may hold
// a call, as a property wait does) and completed into the device from there. The threads are
// bounded; a call no thread can be had for is refused at once (a disconnect then runs where it
// came).
#pragma once

#include "machine-threads.h"

#include <guestdev/hgcm-connector.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace hgsvc {
class ServiceHost;
}

namespace guestdev {
class IntegrationDevice;
}

namespace guestmachine {

/** The most host-guest requests the connector runs at once. */
inline constexpr size_t kcMachineCallsInFlight = 256;

class MachineConnector final : public guestdev::HgcmConnector
{
public:
    MachineConnector(hgsvc::ServiceHost &host, guestdev::IntegrationDevice &dev) : m_Host(host), m_Dev(dev) {}
    /** Waits for every request in progress. */
    ~MachineConnector() override;

    int Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId) override;
    int Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId) override;
    int Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
             QUILHGCMSVCPARM *paParms) override;

    /** Clients connected now. */
    size_t ClientCount();

private:
    /** The request on a thread of the pool, completed from there: VINF_HGCM_ASYNC_EXECUTE, or
     *  VERR_NO_MEMORY (nothing run) when no thread can be had for it. */
    template <typename Fn>
    int Run(guestdev::HgcmCommand *pCmd, Fn &&fn);

    hgsvc::ServiceHost &m_Host;
    guestdev::IntegrationDevice &m_Dev;
    std::mutex m_Lock;
    std::map<uint32_t, std::string> m_Clients;
    std::atomic<bool> m_fToldNoThread{false};
    MachineThreadPool m_CallThreads{2 * kcMachineCallsInFlight};   ///< room for threads on their way back
    MachineThreads m_Calls{m_CallThreads};   ///< last: the calls end before what they use goes
};

} // namespace guestmachine
