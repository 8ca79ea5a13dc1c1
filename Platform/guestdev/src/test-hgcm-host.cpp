// The test host of host-guest calls: three services behind the integration device, each
// completion handed to the device from the host's own thread.
#include <guestdev/integration-device.h>
#include <guestdev/test-hgcm-host.h>

#include "host-work-thread.h"

#include <QuilDev/HGCM.h>

#include <rt/err.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace guestdev {

class TestHgcmHost::Impl
{
public:
    explicit Impl(IntegrationDevice &dev) : m_Dev(dev) {}

    /** Queues work for the host's thread, ending in the command's completion. */
    void Queue(HgcmCommand *pCmd, std::function<int32_t()> work)
    {
        m_Worker.Queue([this, pCmd, work = std::move(work)] { m_Dev.HgcmCompleted(work(), pCmd); });
    }

    IntegrationDevice &m_Dev;
    mutable std::mutex m_Lock;
    uint32_t m_idNext = 1;
    std::map<uint32_t, std::string> m_Clients;
    std::vector<HgcmCommand *> m_Held;
    std::vector<TestHgcmCall> m_EchoCalls;
    int32_t m_rcFail = VERR_GENERAL_FAILURE;
    HostWorkThread m_Worker;   // last: started once everything else is in place
};

TestHgcmHost::TestHgcmHost(IntegrationDevice &dev) : m_pImpl(std::make_unique<Impl>(dev))
{
    dev.SetHgcmConnector(this);
}

TestHgcmHost::~TestHgcmHost()
{
    m_pImpl->m_Dev.SetHgcmConnector(nullptr);
    ReleaseHeld(VERR_INTERRUPTED);
    Drain();
}

int TestHgcmHost::Connect(HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId)
{
    std::string const name(pLoc->szName, strnlen(pLoc->szName, sizeof(pLoc->szName)));
    bool const fKnown = pLoc->type == HGCM_SERVICE_LOCATION_EXISTING
                     && (name == "echo" || name == "hold" || name == "fail" || name == "QuilSharedClipboard");
    m_pImpl->Queue(pCmd, [this, fKnown, name, pu32ClientId]() -> int32_t {
        if (!fKnown)
            return VERR_HGCM_SERVICE_NOT_FOUND;
        std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
        *pu32ClientId = m_pImpl->m_idNext++;
        m_pImpl->m_Clients[*pu32ClientId] = name;
        return VINF_SUCCESS;
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

int TestHgcmHost::Disconnect(HgcmCommand *pCmd, uint32_t u32ClientId)
{
    m_pImpl->Queue(pCmd, [this, u32ClientId]() -> int32_t {
        std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
        return m_pImpl->m_Clients.erase(u32ClientId) ? VINF_SUCCESS : VERR_HGCM_INVALID_CLIENT_ID;
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

int TestHgcmHost::Call(HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
                       QUILHGCMSVCPARM *paParms)
{
    std::unique_lock<std::mutex> lock(m_pImpl->m_Lock);
    auto it = m_pImpl->m_Clients.find(u32ClientId);
    if (it == m_pImpl->m_Clients.end())
    {
        lock.unlock();
        m_pImpl->Queue(pCmd, [] { return VERR_HGCM_INVALID_CLIENT_ID; });
        return VINF_HGCM_ASYNC_EXECUTE;
    }
    if (it->second == "hold")
    {
        m_pImpl->m_Held.push_back(pCmd);
        return VINF_HGCM_ASYNC_EXECUTE;
    }
    if (it->second == "fail")
    {
        int32_t const rc = m_pImpl->m_rcFail;
        lock.unlock();
        m_pImpl->Queue(pCmd, [rc] { return rc; });
        return VINF_HGCM_ASYNC_EXECUTE;
    }
    TestHgcmCall call;
    call.u32ClientId = u32ClientId;
    call.u32Function = u32Function;
    for (uint32_t i = 0; i < cParms; i++)
    {
        TestHgcmParm parm;
        parm.type = paParms[i].type;
        if (parm.type == QUIL_HGCM_SVC_PARM_32BIT)
            parm.u64Value = paParms[i].u.uint32;
        else if (parm.type == QUIL_HGCM_SVC_PARM_64BIT)
            parm.u64Value = paParms[i].u.uint64;
        else if (parm.type == QUIL_HGCM_SVC_PARM_PTR && paParms[i].u.pointer.size)
        {
            auto const *pb = static_cast<const uint8_t *>(paParms[i].u.pointer.addr);
            parm.abData.assign(pb, pb + paParms[i].u.pointer.size);
        }
        call.aParms.push_back(std::move(parm));
    }
    m_pImpl->m_EchoCalls.push_back(std::move(call));
    lock.unlock();
    m_pImpl->Queue(pCmd, [cParms, paParms]() -> int32_t {
        for (uint32_t i = 0; i < cParms; i++)
        {
            QUILHGCMSVCPARM &p = paParms[i];
            if (p.type == QUIL_HGCM_SVC_PARM_32BIT)
                p.u.uint32++;
            else if (p.type == QUIL_HGCM_SVC_PARM_64BIT)
                p.u.uint64++;
            else if (p.type == QUIL_HGCM_SVC_PARM_PTR)
                for (uint32_t off = 0; off < p.u.pointer.size; off++)
                    static_cast<uint8_t *>(p.u.pointer.addr)[off] ^= 0xFF;
        }
        return VINF_SUCCESS;
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

size_t TestHgcmHost::ClientCount(const std::string &service) const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    size_t c = 0;
    for (auto const &[id, name] : m_pImpl->m_Clients)
        c += name == service;
    return c;
}

void TestHgcmHost::SetFailStatus(int32_t rc)
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    m_pImpl->m_rcFail = rc;
}

size_t TestHgcmHost::HeldCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    return m_pImpl->m_Held.size();
}

void TestHgcmHost::ReleaseHeld(int32_t rc)
{
    std::vector<HgcmCommand *> held;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
        held.swap(m_pImpl->m_Held);
    }
    for (HgcmCommand *pCmd : held)
        m_pImpl->Queue(pCmd, [rc] { return rc; });
}

std::vector<TestHgcmCall> TestHgcmHost::TakeEchoCalls()
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    std::vector<TestHgcmCall> v;
    v.swap(m_pImpl->m_EchoCalls);
    return v;
}

void TestHgcmHost::Drain()
{
    m_pImpl->m_Worker.Drain();
}

} // namespace guestdev
