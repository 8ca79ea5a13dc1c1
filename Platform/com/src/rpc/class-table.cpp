// The table of offered class objects.
#include "class-table.h"

#include "connection.h"
#include "local-server.h"

#include <com/activation.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace com::rpc {

namespace {

struct Registration
{
    DWORD dwCookie;
    CLSID clsid;
    IUnknown *pUnk;
    DWORD dwClsContext;
    bool fSuspended;
};

std::mutex g_classTableLock;
std::vector<Registration> g_registrations;
DWORD g_dwNextCookie = 1;
std::atomic<size_t> g_cRegistrations{0};

} // namespace

HRESULT lookUpClassObject(REFCLSID rclsid, REFIID riid, void **ppv) noexcept
{
    *ppv = nullptr;
    IUnknown *pUnk = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_classTableLock);
        for (const Registration &reg : g_registrations)
            if (reg.clsid == rclsid)
            {
                if (reg.fSuspended)
                    return CO_E_SERVER_STOPPING;
                pUnk = reg.pUnk;
                pUnk->AddRef();
                break;
            }
    }
    if (!pUnk)
        return REGDB_E_CLASSNOTREG;
    HRESULT hrc = pUnk->QueryInterface(riid, ppv);
    pUnk->Release();
    return hrc;
}

bool offersClassObjects() noexcept
{
    return g_cRegistrations.load(std::memory_order_relaxed) != 0;
}

} // namespace com::rpc

using namespace com::rpc;

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown *pUnk, DWORD dwClsContext, DWORD flags, DWORD *pdwRegister) noexcept
{
    if (!pUnk || !pdwRegister)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(g_classTableLock);
    for (const Registration &reg : g_registrations)
        if (reg.clsid == rclsid)
            return CO_E_OBJISREG;
    try
    {
        g_registrations.push_back(Registration{g_dwNextCookie, rclsid, pUnk, dwClsContext, (flags & REGCLS_SUSPENDED) != 0});
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    pUnk->AddRef();
    *pdwRegister = g_dwNextCookie++;
    // Connections that stopped reading while idle must now hear a peer asking for it.
    if (g_cRegistrations.fetch_add(1) == 0)
        Connection::startIdleReaders();
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept
{
    IUnknown *pUnk = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_classTableLock);
        for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it)
            if (it->dwCookie == dwRegister)
            {
                pUnk = it->pUnk;
                g_registrations.erase(it);
                g_cRegistrations.fetch_sub(1);
                break;
            }
    }
    if (!pUnk)
        return E_INVALIDARG;
    pUnk->Release();
    return S_OK;
}

HRESULT CoResumeClassObjects() noexcept
{
    bool fLocalServer = false;
    {
        std::lock_guard<std::mutex> guard(g_classTableLock);
        for (Registration &reg : g_registrations)
            fLocalServer |= (reg.dwClsContext & CLSCTX_LOCAL_SERVER) != 0;
    }
    // Offered before listening begins: the first client may come the moment the endpoint is
    // bound, and a suspended class object is what an ending server answers, which would send
    // it away to wait for our end.
    auto const fnSuspend = [](bool fSuspended) {
        std::lock_guard<std::mutex> guard(g_classTableLock);
        for (Registration &reg : g_registrations)
            reg.fSuspended = fSuspended;
    };
    fnSuspend(false);
    // Listening may wait for another server of the same home folder to end.
    if (fLocalServer)
    {
        HRESULT hrc = startListening();
        if (FAILED(hrc))
        {
            fnSuspend(true);
            return hrc;
        }
    }
    if (fLocalServer)
        removeOtherDeadEndpoints();
    return S_OK;
}

HRESULT CoSuspendClassObjects() noexcept
{
    {
        std::lock_guard<std::mutex> guard(g_classTableLock);
        for (Registration &reg : g_registrations)
            reg.fSuspended = true;
    }
    stopListening();
    return S_OK;
}
