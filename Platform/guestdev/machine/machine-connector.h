// The guest machine's host side of host-guest calls: the integration device's connector on the
// minimal service host, each request run on a thread of its own (a service may hold a call, as
// a property wait does) and completed into the device from there.
#pragma once

#include <guestdev/hgcm-connector.h>

#include <condition_variable>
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
    template <typename Fn>
    void Run(guestdev::HgcmCommand *pCmd, Fn &&fn);

    hgsvc::ServiceHost &m_Host;
    guestdev::IntegrationDevice &m_Dev;
    std::mutex m_Lock;
    std::condition_variable m_Idle;
    unsigned m_cRunning = 0;
    std::map<uint32_t, std::string> m_Clients;
};

} // namespace guestmachine
