// The fake API's class module: a small table of class objects that the tests fill and that
// activation reads through DllGetClassObject.
#include "fake-class-module.h"

#include <com/guid.h>

#include <mutex>
#include <vector>

namespace {

struct FakeClassEntry
{
    CLSID clsid;
    IUnknown *pClassObject; ///< owned reference
};

std::mutex g_fakeClassMutex;
std::vector<FakeClassEntry> g_fakeClasses;

} // namespace

void fakeapiSetClassObject(const CLSID *pClsid, IUnknown *pClassObject)
{
    if (pClassObject)
        pClassObject->AddRef();
    IUnknown *pOld = nullptr;
    {
        std::lock_guard lock(g_fakeClassMutex);
        for (auto it = g_fakeClasses.begin(); it != g_fakeClasses.end(); ++it)
            if (it->clsid == *pClsid)
            {
                pOld = it->pClassObject;
                g_fakeClasses.erase(it);
                break;
            }
        if (pClassObject)
            g_fakeClasses.push_back({*pClsid, pClassObject});
    }
    /* Released outside the lock: the object's last release may reach back into the table. */
    if (pOld)
        pOld->Release();
}

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    *ppv = nullptr;
    IUnknown *pClassObject = nullptr;
    {
        std::lock_guard lock(g_fakeClassMutex);
        for (const FakeClassEntry &entry : g_fakeClasses)
            if (entry.clsid == rclsid)
            {
                pClassObject = entry.pClassObject;
                pClassObject->AddRef();
                break;
            }
    }
    if (!pClassObject)
        return CLASS_E_CLASSNOTAVAILABLE;
    HRESULT const hrc = pClassObject->QueryInterface(riid, ppv);
    pClassObject->Release();
    return hrc;
}
