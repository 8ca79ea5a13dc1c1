// The console library as an in-process COM server: the object map with its two classes, their
// class factories, the module's registration script and the process-attach work.
//
// Linux notes:
// - There is no loader notification: the process-attach work (runtime, transport tables, the
//   test wait) runs once, at the first call of an entry of the module.
// - The registration script writes into the registry stand-in; "InprocServer32" holds the
//   absolute path of the loaded module as the loader reports it (dladdr).
// - The type library steps write nothing: the API server registers the interface names.
// - The module is never unloaded (the COM stand-in keeps what it loads); DllCanUnloadNow
//   answers from the process's module lock, in which every COM object of the library counts.
#include <client/module-entry.h>

#include <client/quillstone-client.h>
#include <client/session.h>

#include <com/class-objects.h>
#include <com/registry.h>
#include <glue/guid.h>

#include <QuilAPI.h>
#include <QuilAPIProxies.h>
#include <rt/initterm.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <limits.h>

namespace {

/** One entry of the object map: a class id, its factory (made on first use) and the script's names. */
struct QuilCObjectEntry
{
    const CLSID *pClsid;
    const char *pszClassName;   ///< "Session Class"
    const char *pszProgId;      ///< "Quillstone.Session.1"
    const char *pszIndepProgId; ///< "Quillstone.Session"
    HRESULT (*pfnCreateFactory)(IClassFactory **ppFactory);
    std::atomic<IClassFactory *> pFactory{nullptr};
};

template <class T>
HRESULT quilcCreateFactory(IClassFactory **ppFactory)
{
    // A plain factory outside the module lock: the objects it makes take the lock instead.
    CComObjectNoLock<com::ClassFactory<T>> *pFactory = nullptr;
    HRESULT const hrc = CComObjectNoLock<com::ClassFactory<T>>::createInstance(&pFactory);
    if (FAILED(hrc))
        return hrc;
    pFactory->AddRef();
    *ppFactory = pFactory;
    return S_OK;
}

QuilCObjectEntry g_aQuilCObjectMap[] = {
    {&CLSID_Session, "Session Class", "Quillstone.Session.1", "Quillstone.Session", quilcCreateFactory<Session>, {}},
    {&CLSID_QuillstoneClient, "QuillstoneClient Class", "Quillstone.QuillstoneClient.1",
     "Quillstone.QuillstoneClient", quilcCreateFactory<QuillstoneClient>, {}},
};

std::mutex g_quilcFactoryLock;
std::once_flag g_quilcAttachOnce;
uint32_t g_cMsQuilCTestWait = 0;

std::string quilcCurly(const GUID &rGuid)
{
    return com::Guid(rGuid).toStringCurly().c_str();
}

/** The module's own file, absolute; empty when the loader cannot tell. */
std::string quilcModulePath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void *>(&quilcModulePath), &info) || !info.dli_fname)
        return std::string();
    char szReal[PATH_MAX];
    return ::realpath(info.dli_fname, szReal) ? std::string(szReal) : std::string(info.dli_fname);
}

/** The registration script for one class, in register or unregister mode. */
HRESULT quilcRunScript(const QuilCObjectEntry &rEntry, bool fRegister)
{
    std::string const strModule = fRegister ? quilcModulePath() : std::string();
    if (fRegister && strModule.empty())
        return E_FAIL;
    std::string const strStore = com::registryPath();
    if (strStore.empty())
        return REGDB_E_WRITEREGDB;
    std::string const strAppId = quilcCurly(APPID_QuilSVC);
    std::string const strClsid = quilcCurly(*rEntry.pClsid);
    std::string const strClassKey = "CLSID\\" + strClsid;
    return com::registryUpdate(strStore, [&](com::RegistryTree &rTree) -> HRESULT {
        // The AppID and CLSID roots are never removed: other classes live there.
        rTree.createKey("AppID");
        rTree.createKey("CLSID");
        if (!fRegister)
        {
            rTree.deleteKey("AppID\\" + strAppId);
            rTree.deleteKey(rEntry.pszProgId);
            rTree.deleteKey(rEntry.pszIndepProgId);
            rTree.deleteKey(strClassKey); // force-remove: the whole class key
            return S_OK;
        }
        std::string const strIndep = rEntry.pszIndepProgId;
        rTree.deleteKey(strClassKey); // force-remove: written anew as a whole
        bool const fOk = rTree.setValue("AppID\\" + strAppId, "", "Quillstone Application")
                      && rTree.setValue(rEntry.pszProgId, "", rEntry.pszClassName)
                      && rTree.setValue(std::string(rEntry.pszProgId) + "\\CLSID", "", strClsid)
                      && rTree.setValue(strIndep, "", rEntry.pszClassName)
                      && rTree.setValue(strIndep + "\\CLSID", "", strClsid)
                      && rTree.setValue(strIndep + "\\CurVer", "", rEntry.pszProgId)
                      && rTree.setValue(strClassKey, "", rEntry.pszClassName)
                      && rTree.setValue(strClassKey + "\\ProgId", "", rEntry.pszProgId)
                      && rTree.setValue(strClassKey + "\\VersionIndependentProgID", "", strIndep)
                      && rTree.setValue(strClassKey + "\\InprocServer32", "", strModule)
                      && rTree.setValue(strClassKey + "\\InprocServer32", "ThreadingModel", "Free")
                      && rTree.setValue(strClassKey, "AppId", strAppId)
                      && rTree.setValue(strClassKey + "\\TypeLib", "", quilcCurly(LIBID_QuilAPI));
        return fOk ? S_OK : E_FAIL;
    });
}

HRESULT quilcRegistration(bool fRegister)
{
    quilcProcessAttach();
    for (const QuilCObjectEntry &rEntry : g_aQuilCObjectMap)
    {
        HRESULT const hrc = quilcRunScript(rEntry, fRegister);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK; // the type library step: nothing to write here
}

} // namespace

void quilcProcessAttach()
{
    std::call_once(g_quilcAttachOnce, [] {
        RTR3Init();
        // The client object talks to the API server in another process.
        registerQuilAPIProxies();
        if (const char *pszWait = std::getenv("QUIL_CONSOLE_TEST_WAIT_MS"))
            g_cMsQuilCTestWait = static_cast<uint32_t>(std::strtoul(pszWait, nullptr, 10));
    });
}

uint32_t quilcTestWaitMs()
{
    quilcProcessAttach();
    return g_cMsQuilCTestWait;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    quilcProcessAttach();
    for (QuilCObjectEntry &rEntry : g_aQuilCObjectMap)
    {
        if (*rEntry.pClsid != rclsid)
            continue;
        IClassFactory *pFactory = rEntry.pFactory.load(std::memory_order_acquire);
        if (!pFactory)
        {
            std::lock_guard<std::mutex> guard(g_quilcFactoryLock);
            pFactory = rEntry.pFactory.load(std::memory_order_relaxed);
            if (!pFactory)
            {
                HRESULT const hrc = rEntry.pfnCreateFactory(&pFactory);
                if (FAILED(hrc))
                    return hrc;
                rEntry.pFactory.store(pFactory, std::memory_order_release);
            }
        }
        return pFactory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow()
{
    quilcProcessAttach();
    return com::module().lockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer()
{
    return quilcRegistration(true);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer()
{
    return quilcRegistration(false);
}
