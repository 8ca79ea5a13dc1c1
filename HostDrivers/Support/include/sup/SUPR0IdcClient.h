// The client side of the support driver's inter-driver interface, for kernel drivers: open a
// kernel session, register component factories, close.
#pragma once

#include <cstdint>

struct _DEVICE_OBJECT;
struct _FILE_OBJECT;
struct SUPDRVSESSION;
struct SUPDRVCOMPONENTFACTORY;

/** A client's handle; the client owns it. */
struct SUPDRVIDCHANDLE
{
    SUPDRVSESSION *pSession;
    _DEVICE_OBJECT *pDeviceObject;
    _FILE_OBJECT *pFileObject;
};
using PSUPDRVIDCHANDLE = SUPDRVIDCHANDLE *;

int SUPR0IdcClientOpen(PSUPDRVIDCHANDLE pHandle, uint32_t uReqVersion, uint32_t uMinVersion,
                       uint32_t *puSessionVersion, uint32_t *puDriverVersion, uint32_t *puDriverRevision) noexcept;
int SUPR0IdcClientClose(PSUPDRVIDCHANDLE pHandle) noexcept;
int SUPR0IdcClientRegisterFactory(PSUPDRVIDCHANDLE pHandle, const SUPDRVCOMPONENTFACTORY *pFactory) noexcept;
int SUPR0IdcClientDeregisterFactory(PSUPDRVIDCHANDLE pHandle, const SUPDRVCOMPONENTFACTORY *pFactory) noexcept;
/** The handle's session, or null. */
SUPDRVSESSION *SUPR0IdcClientGetSession(PSUPDRVIDCHANDLE pHandle) noexcept;
/** The first handle opened, when its session is pSession; else null. */
PSUPDRVIDCHANDLE SUPR0IdcClientFromSession(SUPDRVSESSION *pSession) noexcept;
