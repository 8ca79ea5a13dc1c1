// The integration device's host made of one service library: its table, its clients, and a
// thread that runs the service's entries one at a time.
#include <guestdev/integration-device.h>
#include <guestdev/service-connector.h>

#include "host-work-thread.h"

#include <hgsvc/svc-parm.h>
#include <hgsvc/svc-table.h>

#include <QuilDev/HGCM.h>

#include <rt/err.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace guestdev {

namespace {

/** A guest call the service holds until it completes it. */
struct SvcConnCall
{
    ServiceConnector::Impl *pImpl;
    HgcmCommand *pCmd;
};

void svcConnCallComplete(QUILHGCMCALLHANDLE hCall, int32_t rc);
void svcConnDropClient(void *pvInstance, uint32_t idClient);

} // namespace

class ServiceConnector::Impl
{
public:
    Impl(IntegrationDevice &dev, const char *pszPath, const std::string &service) : m_Dev(dev), m_Service(service)
    {
        m_pvLib = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
        auto pfnLoad = m_pvLib ? reinterpret_cast<PFNQUILHGCMSVCLOAD>(dlsym(m_pvLib, QUIL_HGCM_SVC_LOAD_NAME)) : nullptr;
        if (!pfnLoad)
        {
            m_rcLoad = VERR_FILE_NOT_FOUND;
            return;
        }
        m_Helpers.pfnCallComplete = svcConnCallComplete;
        m_Helpers.pvInstance = this;
        m_Helpers.pfnDisconnectClient = svcConnDropClient;
        m_Table.cbSize = sizeof(m_Table);
        m_Table.u32Version = QUIL_HGCM_SVC_VERSION;
        m_Table.pHelpers = &m_Helpers;
        m_rcLoad = pfnLoad(&m_Table);
        if (RT_SUCCESS(m_rcLoad))
            m_pWorker = std::make_unique<HostWorkThread>();
    }

    ~Impl()
    {
        if (m_pWorker)
        {
            m_pWorker.reset();
            for (auto &[id, data] : m_Clients)
                m_Table.pfnDisconnect(m_Table.pvService, id, data.empty() ? nullptr : data.data());
            m_Table.pfnUnload(m_Table.pvService);
        }
        if (m_pvLib)
            dlclose(m_pvLib);
    }

    /** Runs work on the service's thread; a command's completion is the work's business. */
    void Queue(std::function<void()> work) { m_pWorker->Queue(std::move(work)); }

    void *ClientData(uint32_t idClient)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Clients.find(idClient);
        return it == m_Clients.end() || it->second.empty() ? nullptr : it->second.data();
    }

    IntegrationDevice &m_Dev;
    std::string m_Service;
    void *m_pvLib = nullptr;
    int m_rcLoad = VERR_WRONG_ORDER;
    QUILHGCMSVCHELPERS m_Helpers{};
    QUILHGCMSVCFNTABLE m_Table{};
    mutable std::mutex m_Lock;
    std::map<uint32_t, std::vector<uint8_t>> m_Clients;
    std::vector<TestHgcmCall> m_Calls;
    uint32_t m_idNext = 1;
    std::unique_ptr<HostWorkThread> m_pWorker;
};

namespace {

void svcConnCallComplete(QUILHGCMCALLHANDLE hCall, int32_t rc)
{
    auto *pCall = reinterpret_cast<SvcConnCall *>(hCall);
    pCall->pImpl->m_Dev.HgcmCompleted(rc, pCall->pCmd);
    delete pCall;
}

void svcConnDropClient(void *pvInstance, uint32_t idClient)
{
    auto *pImpl = static_cast<ServiceConnector::Impl *>(pvInstance);
    std::lock_guard<std::mutex> lock(pImpl->m_Lock);
    pImpl->m_Clients.erase(idClient);
}

} // namespace

ServiceConnector::ServiceConnector(IntegrationDevice &dev, const char *pszPath, const std::string &service)
    : m_pImpl(std::make_unique<Impl>(dev, pszPath, service))
{
    if (RT_SUCCESS(m_pImpl->m_rcLoad))
        dev.SetHgcmConnector(this);
}

ServiceConnector::~ServiceConnector()
{
    if (RT_SUCCESS(m_pImpl->m_rcLoad))
        m_pImpl->m_Dev.SetHgcmConnector(nullptr);
}

int ServiceConnector::LoadStatus() const
{
    return m_pImpl->m_rcLoad;
}

int ServiceConnector::HostCall(uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::mutex done;
    std::condition_variable cv;
    bool fDone = false;
    int rc = VERR_NOT_SUPPORTED;
    m_pImpl->Queue([&] {
        QUILHGCMSVCFNTABLE &t = m_pImpl->m_Table;
        int rcCall = t.pfnHostCall ? t.pfnHostCall(t.pvService, uFunction, cParms, paParms) : VERR_NOT_SUPPORTED;
        std::lock_guard<std::mutex> lock(done);
        rc = rcCall;
        fDone = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done);
    cv.wait(lock, [&] { return fDone; });
    return rc;
}

size_t ServiceConnector::ClientCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    return m_pImpl->m_Clients.size();
}

std::vector<TestHgcmCall> ServiceConnector::TakeCalls()
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    return std::exchange(m_pImpl->m_Calls, {});
}

int ServiceConnector::Connect(HgcmCommand *pCmd, const HGCMServiceLocation *pLoc, uint32_t *pu32ClientId)
{
    std::string const name(pLoc->szName, strnlen(pLoc->szName, sizeof(pLoc->szName)));
    bool const fKnown = pLoc->type == HGCM_SERVICE_LOCATION_EXISTING && name == m_pImpl->m_Service;
    m_pImpl->Queue([this, pCmd, fKnown, pu32ClientId] {
        Impl &impl = *m_pImpl;
        int rc = VERR_HGCM_SERVICE_NOT_FOUND;
        if (fKnown)
        {
            uint32_t idClient;
            void *pvClient;
            {
                std::lock_guard<std::mutex> lock(impl.m_Lock);
                idClient = impl.m_idNext++;
                std::vector<uint8_t> &data = impl.m_Clients[idClient];
                data.assign(impl.m_Table.cbClient, 0);
                pvClient = data.empty() ? nullptr : data.data();
            }
            rc = impl.m_Table.pfnConnect(impl.m_Table.pvService, idClient, pvClient);
            std::lock_guard<std::mutex> lock(impl.m_Lock);
            if (RT_SUCCESS(rc))
                *pu32ClientId = idClient;
            else
                impl.m_Clients.erase(idClient);
        }
        impl.m_Dev.HgcmCompleted(rc, pCmd);
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

int ServiceConnector::Disconnect(HgcmCommand *pCmd, uint32_t u32ClientId)
{
    m_pImpl->Queue([this, pCmd, u32ClientId] {
        Impl &impl = *m_pImpl;
        std::vector<uint8_t> data;
        bool fKnown;
        {
            std::lock_guard<std::mutex> lock(impl.m_Lock);
            auto it = impl.m_Clients.find(u32ClientId);
            fKnown = it != impl.m_Clients.end();
            if (fKnown)
            {
                data = std::move(it->second);
                impl.m_Clients.erase(it);
            }
        }
        int rc = fKnown ? impl.m_Table.pfnDisconnect(impl.m_Table.pvService, u32ClientId,
                                                     data.empty() ? nullptr : data.data())
                        : VERR_HGCM_INVALID_CLIENT_ID;
        impl.m_Dev.HgcmCompleted(rc, pCmd);
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

int ServiceConnector::Call(HgcmCommand *pCmd, uint32_t u32ClientId, uint32_t u32Function, uint32_t cParms,
                           QUILHGCMSVCPARM *paParms)
{
    m_pImpl->Queue([this, pCmd, u32ClientId, u32Function, cParms, paParms] {
        Impl &impl = *m_pImpl;
        {
            std::lock_guard<std::mutex> lock(impl.m_Lock);
            if (!impl.m_Clients.count(u32ClientId))
            {
                impl.m_Dev.HgcmCompleted(VERR_HGCM_INVALID_CLIENT_ID, pCmd);
                return;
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
                else if (paParms[i].u.pointer.addr)
                {
                    auto const *pb = static_cast<const uint8_t *>(paParms[i].u.pointer.addr);
                    parm.abData.assign(pb, pb + paParms[i].u.pointer.size);
                }
                call.aParms.push_back(std::move(parm));
            }
            impl.m_Calls.push_back(std::move(call));
        }
        auto *pCall = new SvcConnCall{&impl, pCmd};
        impl.m_Table.pfnCall(impl.m_Table.pvService, reinterpret_cast<QUILHGCMCALLHANDLE>(pCall), u32ClientId,
                             impl.ClientData(u32ClientId), u32Function, cParms, paParms);
    });
    return VINF_HGCM_ASYNC_EXECUTE;
}

} // namespace guestdev
