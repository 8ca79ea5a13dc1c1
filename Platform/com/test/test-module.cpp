// A small in-process module: one class, a class-object entry and a registration entry that
// writes the module's own path into the store.
#include "test-classes.h"

#include <com/class-objects.h>
#include <com/registry.h>

#include <dlfcn.h>

// Serves one class through a factory and writes the registration that leads a client to this
// library. The class id appears twice, as the CLSID constant compared here and as text in the
// registration key, so both must change together.
extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_TestModuleObject)
        return CLASS_E_CLASSNOTAVAILABLE;
    CComObjectNoLock<com::ClassFactory<TestObjectBase>> *pFactory = nullptr;
    HRESULT hrc = CComObjectNoLock<com::ClassFactory<TestObjectBase>>::createInstance(&pFactory);
    if (FAILED(hrc))
        return hrc;
    // Held across QueryInterface, so that the Release below leaves just the caller's reference, or
    // none when the interface is refused.
    pFactory->AddRef();
    hrc = pFactory->QueryInterface(riid, ppv);
    pFactory->Release();
    return hrc;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer()
{
    Dl_info info{};
    // The address of a function in this library makes dladdr name this library's file, not the
    // host program's.
    if (!::dladdr(reinterpret_cast<void *>(&DllRegisterServer), &info) || !info.dli_fname)
        return E_FAIL;
    std::string const strModule = info.dli_fname;
    return com::registryUpdate(com::registryPath(), [&](com::RegistryTree &rTree) {
        std::string const strKey = "CLSID\\{2d4e9b10-7c35-4f61-a802-913e6fd40b77}";
        rTree.deleteKey(strKey);
        bool const fOk = rTree.setValue(strKey, "", "Test module object") &&
                         rTree.setValue(strKey + "\\InprocServer32", "", strModule) &&
                         rTree.setValue(strKey + "\\InprocServer32", "ThreadingModel", "Free");
        return fOk ? S_OK : E_FAIL;
    });
}
