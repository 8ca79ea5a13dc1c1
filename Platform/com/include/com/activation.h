// Activation: from a class id to an object, through the registry stand-in.
#pragma once

#include <com/classfactory.h>

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

/**
 * The class object of rclsid as interface riid. In-process classes are found under the
 * class's "InprocServer32" key; their module is loaded once and never unloaded.
 * REGDB_E_CLASSNOTREG when no server of the asked kinds is registered, CO_E_DLLNOTFOUND when
 * the module cannot be loaded, CO_E_ERRORINDLL when it has no class-object entry.
 */
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void *pvReserved, REFIID riid, void **ppv) noexcept;
/** A new instance of rclsid through its class object (see CoGetClassObject). */
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void **ppv) noexcept;
