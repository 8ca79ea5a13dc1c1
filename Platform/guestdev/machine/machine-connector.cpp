// The connector's requests on the threads of its pool.
#include "machine-connector.h"

#include <guestdev/integration-device.h>

#include <QuilDev/HGCM.h>

#include <hgsvc/service-host.h>

#include <rt/err.h>

#include <cstdio>
#include <cstring>

namespace guestmachine {

MachineConnector::~MachineConnector()
{
    m_Calls.JoinAll();
}

template <typename Fn>
int MachineConnector::Run(guestdev::HgcmCommand *pCmd, Fn &&fn)
{
    bool const fStarted = m_Calls.Start([this, pCmd, fn = std::forward<Fn>(fn)]() mutable {
        int const rc = fn();
        m_Dev.HgcmCompleted(rc, pCmd);
    }, kcMachineCallsInFlight);
    if (fStarted)
        return VINF_HGCM_ASYNC_EXECUTE;
    // The machine runs on without it: the call fails as one the host has no memory for.
    if (!m_fToldNoThread.exchange(true))
        std::fprintf(stderr, "QuilGuestMachine: no thread for a host-guest request: refused (others may follow)\n");
    return VERR_NO_MEMORY;
}

int MachineConnector::Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId)
{
    std::string const name(pLoc->szName, strnlen(pLoc->szName, sizeof(pLoc->szName)));
    return Run(pCmd, [this, name, pu32ClientId] {
        int rc = m_Host.Connect(name, pu32ClientId);
        if (RT_SUCCESS(rc))
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Clients[*pu32ClientId] = name;
        }
        return rc;
    });
}

int MachineConnector::Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Clients.erase(u32ClientId);
    }
    int const rc = Run(pCmd, [this, u32ClientId] { return m_Host.Disconnect(u32ClientId); });
    // A client goes also when no thread can take its disconnect: it runs here.
    return rc == VERR_NO_MEMORY ? m_Host.Disconnect(u32ClientId) : rc;
}

int MachineConnector::Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
                           QUILHGCMSVCPARM *paParms)
{
    return Run(pCmd, [this, u32ClientId, u32Function, cParms, paParms] {
        return m_Host.Call(u32ClientId, u32Function, cParms, paParms);
    });
}

size_t MachineConnector::ClientCount()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Clients.size();
}

} // namespace guestmachine
