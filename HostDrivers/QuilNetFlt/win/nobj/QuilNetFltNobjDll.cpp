// The notify object's library: its class object, unload answer and self-registration.
//
// Linux notes:
// - There is no loader notification: the library's module is the process's one COM module,
//   which needs no set-up, and thread attach and detach notifications do not exist.
// - The registration script writes into the registry stand-in, with "%MODULE%" replaced by the
//   absolute path of the loaded library as the loader reports it.
// - No type library is registered: the type library stand-in does not exist.
#include "QuilNetFltNobj.h"

#include <com/class-objects.h>
#include <com/registry.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace {

/** One line of the registration script: a value below the class key ("" for the key itself). */
struct NobjScriptEntry
{
    const char *pszSubKey;
    const char *pszName;
    const char *pszValue;
};

// The class key is removed as a whole before it is written and when the library unregisters;
// its parent "CLSID" is never removed.
constexpr NobjScriptEntry g_aNobjScript[] = {
    {"", "", "Quillstone Bridged Networking Driver Notify Object v1.1"},
    {"InprocServer32", "", "%MODULE%"},
    {"InprocServer32", "ThreadingModel", "Both"},
};

std::atomic<IClassFactory *> g_pNobjFactory{nullptr};
std::mutex g_nobjFactoryLock;

std::string nobjClassKey()
{
    const CLSID &r = CLSID_QuilNetFltNobj;
    char szBuf[64];
    std::snprintf(szBuf, sizeof(szBuf), "CLSID\\{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", r.Data1, r.Data2,
                  r.Data3, r.Data4[0], r.Data4[1], r.Data4[2], r.Data4[3], r.Data4[4], r.Data4[5], r.Data4[6],
                  r.Data4[7]);
    return szBuf;
}

/** The library's own file, absolute; empty when the loader cannot tell. */
std::string nobjModulePath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void *>(&nobjModulePath), &info) || !info.dli_fname)
        return std::string();
    char szReal[PATH_MAX];
    return ::realpath(info.dli_fname, szReal) ? std::string(szReal) : std::string(info.dli_fname);
}

/** Every "%MODULE%" of the text replaced by the library's path. */
std::string nobjSubstitute(std::string str, const std::string &strModule)
{
    static constexpr char s_szVar[] = "%MODULE%";
    for (size_t off = str.find(s_szVar); off != std::string::npos; off = str.find(s_szVar, off + strModule.size()))
        str.replace(off, sizeof(s_szVar) - 1, strModule);
    return str;
}

HRESULT nobjRunScript(bool fRegister)
{
    std::string const strModule = fRegister ? nobjModulePath() : std::string();
    if (fRegister && strModule.empty())
        return E_FAIL;
    std::string const strClassKey = nobjClassKey();
    return com::registryUpdate(com::registryPath(), [&](com::RegistryTree &rTree) -> HRESULT {
        rTree.createKey("CLSID");
        rTree.deleteKey(strClassKey);
        if (!fRegister)
            return S_OK;
        for (const NobjScriptEntry &rEntry : g_aNobjScript)
        {
            std::string const strKey = *rEntry.pszSubKey ? strClassKey + '\\' + rEntry.pszSubKey : strClassKey;
            if (!rTree.setValue(strKey, rEntry.pszName, nobjSubstitute(rEntry.pszValue, strModule)))
                return E_FAIL;
        }
        return S_OK;
    });
}

} // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_QuilNetFltNobj)
        return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory *pFactory = g_pNobjFactory.load(std::memory_order_acquire);
    if (!pFactory)
    {
        std::lock_guard<std::mutex> guard(g_nobjFactoryLock);
        pFactory = g_pNobjFactory.load(std::memory_order_relaxed);
        if (!pFactory)
        {
            // Outside the module lock: the objects it makes hold the lock instead.
            CComObjectNoLock<com::ClassFactory<QuilNetFltNobj>> *pNew = nullptr;
            HRESULT const hrc = CComObjectNoLock<com::ClassFactory<QuilNetFltNobj>>::createInstance(&pNew);
            if (FAILED(hrc))
                return hrc;
            pNew->AddRef();
            pFactory = pNew;
            g_pNobjFactory.store(pFactory, std::memory_order_release);
        }
    }
    return pFactory->QueryInterface(riid, ppv);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow()
{
    return com::module().lockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer()
{
    return nobjRunScript(true);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer()
{
    return nobjRunScript(false);
}
