// The class objects this process offers.
#pragma once

#include <com/local-server.h>

namespace com::rpc {

/** The offered class object of rclsid as riid. REGDB_E_CLASSNOTREG when none is offered. */
HRESULT lookUpClassObject(REFCLSID rclsid, REFIID riid, void **ppv) noexcept;
/** Whether this process registered any class object (a peer may then ask for one at any time). */
bool offersClassObjects() noexcept;

} // namespace com::rpc
