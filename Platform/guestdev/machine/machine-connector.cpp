// The connector's requests on threads of their own.
#include "machine-connector.h"

#include <guestdev/integration-device.h>

#include <QuilDev/HGCM.h>

#include <hgsvc/service-host.h>

#include <rt/err.h>

#include <cstring>
#include <thread>

namespace guestmachine {

MachineConnector::~MachineConnector()
{
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Idle.wait(guard, [this] { return m_cRunning == 0; });
}

template <typename Fn>
void MachineConnector::Run(guestdev::HgcmCommand *pCmd, Fn &&fn)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_cRunning++;
    }
    std::thread([this, pCmd, fn = std::forward<Fn>(fn)]() mutable {
        int const rc = fn();
        m_Dev.HgcmCompleted(rc, pCmd);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_cRunning--;
        m_Idle.notify_all();
    }).detach();
}

int MachineConnector::Connect(guestdev::HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId)
{
    std::string const name(pLoc->szName, strnlen(pLoc->szName, sizeof(pLoc->szName)));
    Run(pCmd, [this, name, pu32ClientId] {
        int rc = m_Host.Connect(name, pu32ClientId);
        if (RT_SUCCESS(rc))
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Clients[*pu32ClientId] = name;
        }
        return rc;
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

int MachineConnector::Disconnect(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Clients.erase(u32ClientId);
    }
    Run(pCmd, [this, u32ClientId] { return m_Host.Disconnect(u32ClientId); });
    return VINF_HGCM_ASYNC_EXECUTE;
}

int MachineConnector::Call(guestdev::HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
                           QUILHGCMSVCPARM *paParms)
{
    Run(pCmd, [this, u32ClientId, u32Function, cParms, paParms] {
        return m_Host.Call(u32ClientId, u32Function, cParms, paParms);
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

size_t MachineConnector::ClientCount()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Clients.size();
}

} // namespace guestmachine
