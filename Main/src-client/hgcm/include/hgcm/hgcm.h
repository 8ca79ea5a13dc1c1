// The host side of host-guest communication: the entries through which the VM process reaches
// it. A main thread ("MainHGCMthread") owns the list of loaded services and serialises every
// request that changes it; each service runs on a thread of its own. Guest requests complete
// later through the integration device's port; host requests are synchronous.
//
// Every entry that needs the main thread fails with VERR_INVALID_HANDLE before HGCMHostInit
// and after HGCMHostShutdown.
#pragma once

#include <hgsvc/svc-table.h>

#include <cstdint>

struct PDMHGCMCOMMAND;
struct PDMIHGCMPORT;
class HGCMService;

/** A registered extension, to be given back to unregister it. */
struct HGCMEXTENSIONDATA;
using HGCMEXTENSIONHANDLE = HGCMEXTENSIONDATA *;
/** A service handle: keeps the service (not its clients) until destroyed or reset. */
using HGCMSERVICEHANDLE = HGCMService *;

/** Completion of a fast host call: status, function, the call's parameter copy, the caller's data. */
using PFNHGCMFASTCALLCOMPLETION = void (*)(int32_t result, uint32_t u32Function, QUILHGCMSVCPARM *pParm,
                                              void *pvCompletion);

/** Saved-state message ids for hgcmHostLoadSaveState. */
inline constexpr uint32_t HGCM_LOAD_STATE = 14;
inline constexpr uint32_t HGCM_SAVE_STATE = 15;

int HGCMHostInit() noexcept;
/** Resets (every client goes), unloads every service and ends the main thread. */
int HGCMHostShutdown() noexcept;
/** Disconnects every client of every service and drops every service handle. */
int HGCMHostReset() noexcept;

/** Loads the library (bare name, from the program's folder) as the named service. */
int HGCMHostLoad(const char *pszServiceLibrary, const char *pszServiceName) noexcept;
/** A synchronous call on the service's thread; the service's status. */
int HGCMHostCall(const char *pszServiceName, uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM aParms[]) noexcept;
/** Succeeds whenever the service exists, also when the service refuses the extension. */
int HGCMHostRegisterServiceExtension(HGCMEXTENSIONHANDLE *pHandle, const char *pszServiceName,
                                     PFNHGCMEXTENSION pfnExtension, void *pvExtension) noexcept;
void HGCMHostUnregisterServiceExtension(HGCMEXTENSIONHANDLE handle) noexcept;

int HGCMHostSvcHandleCreate(const char *pszServiceName, HGCMSERVICEHANDLE *phSvc) noexcept;
int HGCMHostSvcHandleDestroy(HGCMSERVICEHANDLE hSvc) noexcept;
/** Queues one call to the service's thread; VINF_HGCM_ASYNC_EXECUTE, the result goes to pfnCompletion. */
int HGCMHostFastCallAsync(HGCMSERVICEHANDLE hSvc, uint32_t u32Function, QUILHGCMSVCPARM *pParm,
                          PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion) noexcept;

// The guest's requests: VINF_HGCM_ASYNC_EXECUTE once queued, the result reaches the port's
// completion with the command; a failure before queuing is returned and nothing completes.
int HGCMGuestConnect(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, const char *pszServiceName,
                     uint32_t *pu32ClientId) noexcept;
int HGCMGuestDisconnect(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, uint32_t u32ClientId) noexcept;
int HGCMGuestCall(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, uint32_t u32ClientId, uint32_t u32Function,
                  uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept;

/** Saves (HGCM_SAVE_STATE) or restores (HGCM_LOAD_STATE) the clients of every service. */
int hgcmHostLoadSaveState(PSSMHANDLE pSSM, uint32_t u32MsgId) noexcept;
