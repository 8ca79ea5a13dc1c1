// The server side of activation: the class objects a process offers to other processes.
#pragma once

#include <com/unknown.h>

inline constexpr DWORD REGCLS_SINGLEUSE = 0x0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 0x1;
/** Offered only after CoResumeClassObjects. */
inline constexpr DWORD REGCLS_SUSPENDED = 0x4;

/**
 * Offers pUnk as the class object of rclsid to other processes. *pdwRegister receives the
 * cookie for CoRevokeClassObject. CO_E_OBJISREG when the class is registered already.
 */
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown *pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD *pdwRegister) noexcept;
/** Withdraws one registration and releases its class object. */
HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept;
/** Offers every registered class object and, in a local server, starts listening. */
HRESULT CoResumeClassObjects() noexcept;
/**
 * Stops offering class objects: a local server closes its listener, and clients that ask
 * afterwards start a new server process. Connections already made keep working.
 */
HRESULT CoSuspendClassObjects() noexcept;
