// The class objects this process offers.
#pragma once

#include <com/local-server.h>

namespace com::rpc {

/** The offered class object of rclsid as riid. REGDB_E_CLASSNOTREG when none is offered. */
HRESULT lookUpClassObject(REFCLSID rclsid, REFIID riid, void **ppv) noexcept;

/** What resuming and suspending do beyond the table (the local server's listener). */
struct ClassTableHooks
{
    HRESULT (*pfnResume)();
    void (*pfnSuspend)();
};
void setClassTableHooks(const ClassTableHooks &hooks) noexcept;

} // namespace com::rpc
