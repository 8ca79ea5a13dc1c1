// The minimal service host: one loaded library per service name, client ids handed out in
// order, guest calls waited for until the service completes them.
#include <hgsvc/service-host.h>
#include <hgsvc/svc-table.h>

#include <rt/err.h>
#include <rt/hardened-ldr.h>
#include <rt/ldr.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace hgsvc {

namespace {

/** One guest call in flight: what pfnCallComplete fills. */
struct HostCallSlot
{
    std::mutex lock;
    std::condition_variable done;
    bool fDone = false;
    int rc = VERR_WRONG_ORDER;
};

void hostCallComplete(QUILHGCMCALLHANDLE hCall, int32_t rc)
{
    auto *pSlot = reinterpret_cast<HostCallSlot *>(hCall);
    std::lock_guard<std::mutex> guard(pSlot->lock);
    pSlot->rc = rc;
    pSlot->fDone = true;
    pSlot->done.notify_all();
}

struct LoadedSvc
{
    /** A service runs one entry at a time, as on its own thread; completions may come later. */
    std::mutex entryLock;
    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    QUILHGCMSVCHELPERS helpers{};
    QUILHGCMSVCFNTABLE table{};
};

struct HostClient
{
    LoadedSvc *pSvc;
    std::vector<uint8_t> abData;
};

void hostDisconnectClient(void *pvInstance, uint32_t idClient);

} // namespace

class ServiceHost::Impl
{
public:
    std::mutex lock;
    std::map<std::string, std::unique_ptr<LoadedSvc>> services;
    std::map<uint32_t, HostClient> clients;
    uint32_t idNext = 1;

    HostClient *client(uint32_t idClient)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = clients.find(idClient);
        return it == clients.end() ? nullptr : &it->second;
    }
};

namespace {

void hostDisconnectClient(void *pvInstance, uint32_t idClient)
{
    auto *pImpl = static_cast<ServiceHost::Impl *>(pvInstance);
    std::lock_guard<std::mutex> guard(pImpl->lock);
    pImpl->clients.erase(idClient);
}

} // namespace

ServiceHost::ServiceHost() : m_pImpl(std::make_unique<Impl>()) {}

ServiceHost::~ServiceHost()
{
    for (auto &[id, client] : m_pImpl->clients)
        client.pSvc->table.pfnDisconnect(client.pSvc->table.pvService, id,
                                         client.abData.empty() ? nullptr : client.abData.data());
    for (auto &[name, pSvc] : m_pImpl->services)
    {
        pSvc->table.pfnUnload(pSvc->table.pvService);
        RTLdrClose(pSvc->hMod);
    }
}

int ServiceHost::Load(const std::string &service)
{
    auto pSvc = std::make_unique<LoadedSvc>();
    int rc = SUPR3HardenedLdrLoadAppPriv(service.c_str(), &pSvc->hMod, 0, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    void *pvEntry = nullptr;
    rc = RTLdrGetSymbol(pSvc->hMod, QUIL_HGCM_SVC_LOAD_NAME, &pvEntry);
    if (RT_SUCCESS(rc))
    {
        pSvc->helpers.pfnCallComplete = hostCallComplete;
        pSvc->helpers.pvInstance = m_pImpl.get();
        pSvc->helpers.pfnDisconnectClient = hostDisconnectClient;
        pSvc->table.cbSize = sizeof(QUILHGCMSVCFNTABLE);
        pSvc->table.u32Version = QUIL_HGCM_SVC_VERSION;
        pSvc->table.pHelpers = &pSvc->helpers;
        rc = reinterpret_cast<PFNQUILHGCMSVCLOAD>(pvEntry)(&pSvc->table);
    }
    if (RT_FAILURE(rc))
    {
        RTLdrClose(pSvc->hMod);
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_pImpl->lock);
    m_pImpl->services[service] = std::move(pSvc);
    return VINF_SUCCESS;
}

int ServiceHost::Connect(const std::string &service, uint32_t *pidClient)
{
    LoadedSvc *pSvc = nullptr;
    uint32_t idClient = 0;
    void *pvClient = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_pImpl->lock);
        auto it = m_pImpl->services.find(service);
        if (it == m_pImpl->services.end())
            return VERR_HGCM_SERVICE_NOT_FOUND;
        pSvc = it->second.get();
        idClient = m_pImpl->idNext++;
        HostClient &client = m_pImpl->clients[idClient];
        client.pSvc = pSvc;
        client.abData.resize(pSvc->table.cbClient);
        pvClient = client.abData.empty() ? nullptr : client.abData.data();
    }
    int rc;
    {
        std::lock_guard<std::mutex> entry(pSvc->entryLock);
        rc = pSvc->table.pfnConnect(pSvc->table.pvService, idClient, pvClient);
    }
    if (RT_FAILURE(rc))
    {
        std::lock_guard<std::mutex> guard(m_pImpl->lock);
        m_pImpl->clients.erase(idClient);
        return rc;
    }
    *pidClient = idClient;
    return rc;
}

int ServiceHost::Disconnect(uint32_t idClient)
{
    HostClient client{};
    {
        std::lock_guard<std::mutex> guard(m_pImpl->lock);
        auto it = m_pImpl->clients.find(idClient);
        if (it == m_pImpl->clients.end())
            return VERR_HGCM_INVALID_CLIENT_ID;
        client = std::move(it->second);
        m_pImpl->clients.erase(it);
    }
    std::lock_guard<std::mutex> entry(client.pSvc->entryLock);
    return client.pSvc->table.pfnDisconnect(client.pSvc->table.pvService, idClient,
                                            client.abData.empty() ? nullptr : client.abData.data());
}

int ServiceHost::Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    HostClient *pClient = m_pImpl->client(idClient);
    if (!pClient)
        return VERR_HGCM_INVALID_CLIENT_ID;
    HostCallSlot slot;
    QUILHGCMSVCFNTABLE &t = pClient->pSvc->table;
    {
        std::lock_guard<std::mutex> entry(pClient->pSvc->entryLock);
        t.pfnCall(t.pvService, reinterpret_cast<QUILHGCMCALLHANDLE>(&slot), idClient,
                  pClient->abData.empty() ? nullptr : pClient->abData.data(), uFunction, cParms, paParms);
    }
    std::unique_lock<std::mutex> guard(slot.lock);
    slot.done.wait(guard, [&] { return slot.fDone; });
    return slot.rc;
}

int ServiceHost::HostCall(const std::string &service, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    LoadedSvc *pSvc = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_pImpl->lock);
        auto it = m_pImpl->services.find(service);
        if (it == m_pImpl->services.end())
            return VERR_HGCM_SERVICE_NOT_FOUND;
        pSvc = it->second.get();
    }
    std::lock_guard<std::mutex> entry(pSvc->entryLock);
    return pSvc->table.pfnHostCall(pSvc->table.pvService, uFunction, cParms, paParms);
}

int ServiceHost::RegisterExtension(const std::string &service, PFNHGCMEXTENSION pfnExtension, void *pvExtension)
{
    LoadedSvc *pSvc = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_pImpl->lock);
        auto it = m_pImpl->services.find(service);
        if (it == m_pImpl->services.end())
            return VERR_HGCM_SERVICE_NOT_FOUND;
        pSvc = it->second.get();
    }
    if (!pSvc->table.pfnRegisterExtension)
        return VERR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> entry(pSvc->entryLock);
    return pSvc->table.pfnRegisterExtension(pSvc->table.pvService, pfnExtension, pvExtension);
}

} // namespace hgsvc
