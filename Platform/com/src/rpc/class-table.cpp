// The table of offered class objects.
#include "class-table.h"

#include <mutex>
#include <vector>

namespace com::rpc {

namespace {

struct Registration
{
    DWORD dwCookie;
    CLSID clsid;
    IUnknown *pUnk;
    bool fSuspended;
};

std::mutex g_lock;
std::vector<Registration> g_registrations;
DWORD g_dwNextCookie = 1;
ClassTableHooks g_hooks = {nullptr, nullptr};

} // namespace

void setClassTableHooks(const ClassTableHooks &hooks) noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_hooks = hooks;
}

HRESULT lookUpClassObject(REFCLSID rclsid, REFIID riid, void **ppv) noexcept
{
    *ppv = nullptr;
    IUnknown *pUnk = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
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

} // namespace com::rpc

using namespace com::rpc;

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown *pUnk, DWORD dwClsContext, DWORD flags, DWORD *pdwRegister) noexcept
{
    (void)dwClsContext;
    if (!pUnk || !pdwRegister)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(g_lock);
    for (const Registration &reg : g_registrations)
        if (reg.clsid == rclsid)
            return CO_E_OBJISREG;
    try
    {
        g_registrations.push_back(Registration{g_dwNextCookie, rclsid, pUnk, (flags & REGCLS_SUSPENDED) != 0});
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    pUnk->AddRef();
    *pdwRegister = g_dwNextCookie++;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept
{
    IUnknown *pUnk = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it)
            if (it->dwCookie == dwRegister)
            {
                pUnk = it->pUnk;
                g_registrations.erase(it);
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
    HRESULT (*pfnResume)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (Registration &reg : g_registrations)
            reg.fSuspended = false;
        pfnResume = g_hooks.pfnResume;
    }
    return pfnResume ? pfnResume() : S_OK;
}

HRESULT CoSuspendClassObjects() noexcept
{
    void (*pfnSuspend)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (Registration &reg : g_registrations)
            reg.fSuspended = true;
        pfnSuspend = g_hooks.pfnSuspend;
    }
    if (pfnSuspend)
        pfnSuspend();
    return S_OK;
}
