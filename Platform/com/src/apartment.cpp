// COM start and stop per thread: only the bookkeeping of the apartment model.
//
// Linux notes:
// - Every thread behaves like a multithreaded-apartment thread: objects are called directly
//   from any thread and nothing is dispatched through a message queue. The single-threaded
//   model is accepted and recorded, so a thread still cannot switch models.
#include <com/apartment.h>

namespace {

struct ApartmentState
{
    unsigned cInits = 0;
    DWORD fModel = 0;
};

thread_local ApartmentState g_apartment;

} // namespace

HRESULT CoInitializeEx(void *pvReserved, DWORD dwCoInit) noexcept
{
    if (pvReserved)
        return E_INVALIDARG;
    DWORD const fModel = dwCoInit & COINIT_APARTMENTTHREADED;
    if (g_apartment.cInits > 0)
    {
        if (g_apartment.fModel != fModel)
            return RPC_E_CHANGED_MODE;
        ++g_apartment.cInits;
        return S_FALSE;
    }
    g_apartment.cInits = 1;
    g_apartment.fModel = fModel;
    return S_OK;
}

void CoUninitialize() noexcept
{
    if (g_apartment.cInits > 0)
        --g_apartment.cInits;
}
