// The library's entry points and its count of living objects.
//
// Linux notes:
// - The platform's loader would call DllMain; the logon stand-in's loader does so too, while
//   the in-process activation of the COM stand-in does not (nothing here depends on it).
#include "QuilCredProv.h"

#include "CredProvFactory.h"

#include <QuilCredProv/QuilCredProvClassId.h>

#include <new>

namespace credprov {

std::atomic<uint32_t> moduleObjectCount{0};

namespace {
void *g_hModule = nullptr;
constexpr uint32_t kDllProcessAttach = 1;
} // namespace

} // namespace credprov

extern "C" __attribute__((visibility("default"))) int32_t DllMain(void *hModule, uint32_t uReason, void *pvReserved)
{
    (void)pvReserved;
    // Thread notifications are never delivered here, so there is nothing to turn off.
    if (uReason == credprov::kDllProcessAttach)
        credprov::g_hModule = hModule;
    return 1;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return credprov::moduleObjectCount.load() > 0 ? S_FALSE : S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (rclsid != CLSID_QuilCredProvider)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto *pFactory = new (std::nothrow) credprov::CredProvFactory();
    if (!pFactory)
        return E_OUTOFMEMORY;
    HRESULT const hrc = pFactory->QueryInterface(riid, ppv);
    pFactory->Release();
    return hrc;
}
