// Activation of in-process classes through the registry stand-in.
//
// Linux notes:
// - An in-process server is a shared object loaded with dlopen; it is never unloaded, since an
//   error object it made may still sit in some thread's error slot.
// - A local server is a program started with "--embedding"; calls reach it over a Unix-domain
//   socket (see rpc/local-activation.cpp). A local server killed between handing out its class
//   object and making the instance is activated anew (the next server is started).
#include <com/activation.h>
#include <com/registry.h>

#include "rpc/local-activation.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace {

/** Activations made while each found its local server ended before the instance was made. */
constexpr int kcServerGoneTries = 5;

std::string clsidKey(REFCLSID rclsid)
{
    char szBuf[64];
    std::snprintf(szBuf, sizeof(szBuf), "CLSID\\{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  rclsid.Data1, rclsid.Data2, rclsid.Data3, rclsid.Data4[0], rclsid.Data4[1], rclsid.Data4[2],
                  rclsid.Data4[3], rclsid.Data4[4], rclsid.Data4[5], rclsid.Data4[6], rclsid.Data4[7]);
    return szBuf;
}

HRESULT getLocalClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    std::string strServer;
    HRESULT hrc = com::RegQueryValue(clsidKey(rclsid) + "\\LocalServer32", "", strServer);
    if (FAILED(hrc) || strServer.empty())
        return REGDB_E_CLASSNOTREG;
    return com::rpc::getLocalServerClassObject(rclsid, strServer, riid, ppv);
}

HRESULT getInprocClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    std::string strModule;
    HRESULT hrc = com::RegQueryValue(clsidKey(rclsid) + "\\InprocServer32", "", strModule);
    if (FAILED(hrc) || strModule.empty())
        return REGDB_E_CLASSNOTREG;
    // RTLD_NODELETE: the module stays even if someone else closes a handle to it.
    void *hModule = ::dlopen(strModule.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!hModule)
        return CO_E_DLLNOTFOUND;
    auto pfnGetClassObject = reinterpret_cast<PFNDLLGETCLASSOBJECT>(::dlsym(hModule, "DllGetClassObject"));
    if (!pfnGetClassObject)
        return CO_E_ERRORINDLL;
    return pfnGetClassObject(rclsid, riid, ppv);
}

} // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void *pvReserved, REFIID riid, void **ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pvReserved)
        return E_INVALIDARG;
    try
    {
        // In-process first, as CLSCTX_ALL asks; a local server when that is not registered.
        HRESULT hrc = REGDB_E_CLASSNOTREG;
        if (dwClsContext & CLSCTX_INPROC_SERVER)
            hrc = getInprocClassObject(rclsid, riid, ppv);
        if (hrc == REGDB_E_CLASSNOTREG && (dwClsContext & CLSCTX_LOCAL_SERVER))
            hrc = getLocalClassObject(rclsid, riid, ppv);
        return hrc;
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD dwClsContext, REFIID riid, void **ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (int iTry = 1;; iTry++)
    {
        IClassFactory *pFactory = nullptr;
        HRESULT hrc =
            CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&pFactory));
        if (FAILED(hrc))
            return hrc;
        hrc = pFactory->CreateInstance(pUnkOuter, riid, ppv);
        pFactory->Release();
        // A local server that ended between handing out its class object and making the
        // instance leaves nothing behind that lives on: the activation is made anew, and
        // reaches the next server.
        bool const fServerGone = hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE || hrc == HRESULT_RPC_S_CALL_FAILED
                              || hrc == HRESULT_RPC_S_CALL_FAILED_DNE;
        if (!fServerGone || !(dwClsContext & CLSCTX_LOCAL_SERVER) || iTry >= kcServerGoneTries)
            return hrc;
    }
}
