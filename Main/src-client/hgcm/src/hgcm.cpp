// The main thread "MainHGCMthread" and the public entries. Every request that changes the
// list of services goes through the main thread; guest calls and fast host calls go straight
// to the service's thread on the caller's thread.
#include <hgcm/hgcm.h>

#include "hgcm-internal-error.h"
#include "hgcm-request.h"
#include "hgcm-service.h"

#include <rt/err.h>
#include <rt/log.h>
#include <rt/mem.h>

#include <cstring>
#include <new>

namespace {

// Messages of the main thread.
constexpr uint32_t MAIN_MSG_CONNECT = 10;
constexpr uint32_t MAIN_MSG_DISCONNECT = 11;
constexpr uint32_t MAIN_MSG_LOAD = 12;
constexpr uint32_t MAIN_MSG_HOSTCALL = 13;
constexpr uint32_t MAIN_MSG_LOAD_STATE = HGCM_LOAD_STATE;
constexpr uint32_t MAIN_MSG_SAVE_STATE = HGCM_SAVE_STATE;
constexpr uint32_t MAIN_MSG_RESET = 16;
constexpr uint32_t MAIN_MSG_QUIT = 17;
constexpr uint32_t MAIN_MSG_REGISTER_EXTENSION = 18;
constexpr uint32_t MAIN_MSG_UNREGISTER_EXTENSION = 19;
constexpr uint32_t MAIN_MSG_SVC_ACQUIRE = 30;
constexpr uint32_t MAIN_MSG_SVC_RELEASE = 31;

class HGCMMsgMainConnect : public HGCMMsgHeader
{
public:
    const char *pszServiceName = nullptr;
    uint32_t *pu32ClientId = nullptr;
};

class HGCMMsgMainDisconnect : public HGCMMsgHeader
{
public:
    uint32_t u32ClientId = 0;
};

class HGCMMsgMainLoad : public HGCMMsgCore
{
public:
    const char *pszServiceLibrary = nullptr;
    const char *pszServiceName = nullptr;
};

class HGCMMsgMainHostCall : public HGCMMsgCore
{
public:
    const char *pszServiceName = nullptr;
    uint32_t u32Function = 0;
    uint32_t cParms = 0;
    QUILHGCMSVCPARM *paParms = nullptr;
};

class HGCMMsgMainLoadSaveState : public HGCMMsgCore
{
public:
    PSSMHANDLE pSSM = nullptr;
};

class HGCMMsgMainReset : public HGCMMsgCore
{
};

class HGCMMsgMainQuit : public HGCMMsgCore
{
};

class HGCMMsgMainRegisterExtension : public HGCMMsgCore
{
public:
    HGCMEXTENSIONHANDLE *pHandle = nullptr;
    const char *pszServiceName = nullptr;
    PFNHGCMEXTENSION pfnExtension = nullptr;
    void *pvExtension = nullptr;
};

class HGCMMsgMainUnregisterExtension : public HGCMMsgCore
{
public:
    HGCMEXTENSIONHANDLE handle = nullptr;
};

class HGCMMsgMainSvcAcquire : public HGCMMsgCore
{
public:
    const char *pszServiceName = nullptr;
    HGCMService *pService = nullptr;
};

class HGCMMsgMainSvcRelease : public HGCMMsgCore
{
public:
    HGCMService *pService = nullptr;
};

/** The main thread's handle; 0 while host-guest communication does not run. */
std::atomic<uint32_t> g_u32HgcmMainThread{0};

constexpr HgcmMsgClass g_aHgcmMainMsgClasses[] = {
    {MAIN_MSG_CONNECT, hgcmNewMsg<HGCMMsgMainConnect>},
    {MAIN_MSG_DISCONNECT, hgcmNewMsg<HGCMMsgMainDisconnect>},
    {MAIN_MSG_LOAD, hgcmNewMsg<HGCMMsgMainLoad>},
    {MAIN_MSG_HOSTCALL, hgcmNewMsg<HGCMMsgMainHostCall>},
    {MAIN_MSG_LOAD_STATE, hgcmNewMsg<HGCMMsgMainLoadSaveState>},
    {MAIN_MSG_SAVE_STATE, hgcmNewMsg<HGCMMsgMainLoadSaveState>},
    {MAIN_MSG_RESET, hgcmNewMsg<HGCMMsgMainReset>},
    {MAIN_MSG_QUIT, hgcmNewMsg<HGCMMsgMainQuit>},
    {MAIN_MSG_REGISTER_EXTENSION, hgcmNewMsg<HGCMMsgMainRegisterExtension>},
    {MAIN_MSG_UNREGISTER_EXTENSION, hgcmNewMsg<HGCMMsgMainUnregisterExtension>},
    {MAIN_MSG_SVC_ACQUIRE, hgcmNewMsg<HGCMMsgMainSvcAcquire>},
    {MAIN_MSG_SVC_RELEASE, hgcmNewMsg<HGCMMsgMainSvcRelease>},
};

HGCMMsgCore *hgcmMainMessageAlloc(uint32_t u32MsgId) noexcept
{
    return hgcmNewMsgOf(g_aHgcmMainMsgClasses, u32MsgId, "hgcmMainMessageAlloc");
}

/** A request to the main thread, sent (the handler's status, then read()) or posted. */
template <class TMsg, class FFill, class FRead = HgcmNoRead>
int hgcmMainRequest(uint32_t u32MsgId, const char *pszFunction, FFill &&fill, FRead &&read = {},
                    PFNHGCMMSGCALLBACK pfnCallback = nullptr) noexcept
{
    return hgcmMsgRequest<TMsg>(g_u32HgcmMainThread.load(), u32MsgId, hgcmMainMessageAlloc, pszFunction, fill, read,
                                pfnCallback);
}

template <class TMsg, class FFill>
int hgcmMainSend(uint32_t u32MsgId, const char *pszFunction, FFill &&fill) noexcept
{
    return hgcmMainRequest<TMsg>(u32MsgId, pszFunction, fill);
}

/** Guest requests: the result reaches the device's port. */
template <class TMsg, class FFill>
int hgcmMainPost(uint32_t u32MsgId, const char *pszFunction, FFill &&fill) noexcept
{
    return hgcmMainRequest<TMsg>(u32MsgId, pszFunction, fill, HgcmNoRead(), hgcmMsgCompletionCallback);
}

int hgcmMainConnect(HGCMMsgMainConnect *pMsg) noexcept
{
    if (!pMsg->pszServiceName)
        return VERR_INVALID_PARAMETER;
    HGCMService *pSvc = nullptr;
    int rc = HGCMService::ResolveService(&pSvc, pMsg->pszServiceName);
    if (RT_SUCCESS(rc))
    {
        rc = pSvc->CreateAndConnectClient(pMsg->pu32ClientId, 0);
        pSvc->ReleaseService();
    }
    return rc;
}

int hgcmMainDisconnect(const HGCMMsgMainDisconnect *pMsg) noexcept
{
    HGCMObjRef<HGCMClient> Client(pMsg->u32ClientId, HGCMOBJ_CLIENT);
    if (!Client)
        return VERR_HGCM_INVALID_CLIENT_ID;
    // The lookup's reference keeps the service until the disconnect is done.
    HGCMService *pSvc = Client->pService;
    return pSvc->DisconnectClient(pMsg->u32ClientId, false);
}

int hgcmMainHostCall(const HGCMMsgMainHostCall *pMsg) noexcept
{
    if (!pMsg->pszServiceName)
        return VERR_INVALID_PARAMETER;
    HGCMService *pSvc = nullptr;
    int rc = HGCMService::ResolveService(&pSvc, pMsg->pszServiceName);
    if (RT_SUCCESS(rc))
    {
        rc = pSvc->HostCall(pMsg->u32Function, pMsg->cParms, pMsg->paParms);
        pSvc->ReleaseService();
    }
    return rc;
}

int hgcmMainRegisterExtension(const HGCMMsgMainRegisterExtension *pMsg) noexcept
{
    // One allocation: the name's pointer, then the name it points to.
    size_t const cchName = std::strlen(pMsg->pszServiceName);
    auto *pHandle = static_cast<HGCMEXTENSIONDATA *>(RTMemAllocZ(sizeof(HGCMEXTENSIONDATA) + cchName));
    if (!pHandle)
        return VERR_NO_MEMORY;
    std::memcpy(pHandle->szServiceName, pMsg->pszServiceName, cchName + 1);
    pHandle->pszServiceName = pHandle->szServiceName;

    HGCMService *pSvc = nullptr;
    int rc = HGCMService::ResolveService(&pSvc, pHandle->pszServiceName);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pHandle);
        return rc;
    }
    pSvc->RegisterExtension(pHandle, pMsg->pfnExtension, pMsg->pvExtension);
    pSvc->ReleaseService();
    *pMsg->pHandle = pHandle;
    return VINF_SUCCESS;
}

int hgcmMainUnregisterExtension(const HGCMMsgMainUnregisterExtension *pMsg) noexcept
{
    HGCMService *pSvc = nullptr;
    int rc = HGCMService::ResolveService(&pSvc, pMsg->handle->pszServiceName);
    if (RT_SUCCESS(rc))
    {
        pSvc->UnregisterExtension(pMsg->handle);
        pSvc->ReleaseService();
    }
    RTMemFree(pMsg->handle);
    return rc;
}

int hgcmMainSvcAcquire(HGCMMsgMainSvcAcquire *pMsg) noexcept
{
    if (!pMsg->pszServiceName)
        return VERR_INVALID_PARAMETER;
    // The lookup's reference is the handle's.
    HGCMService *pSvc = nullptr;
    int rc = HGCMService::ResolveService(&pSvc, pMsg->pszServiceName);
    if (RT_SUCCESS(rc))
    {
        pSvc->HandleAcquired();
        pMsg->pService = pSvc;
    }
    return rc;
}

void hgcmThread(uint32_t u32ThreadHandle, void *) noexcept
{
    for (bool fQuit = false; !fQuit;)
    {
        HGCMMsgCore *pMsgCore = nullptr;
        if (RT_FAILURE(hgcmMsgGet(u32ThreadHandle, &pMsgCore)))
            break;
        int rc = VINF_SUCCESS;
        switch (pMsgCore->MsgId())
        {
            case MAIN_MSG_CONNECT:
                rc = hgcmMainConnect(static_cast<HGCMMsgMainConnect *>(pMsgCore));
                break;
            case MAIN_MSG_DISCONNECT:
                rc = hgcmMainDisconnect(static_cast<HGCMMsgMainDisconnect *>(pMsgCore));
                break;
            case MAIN_MSG_LOAD:
            {
                auto *pMsg = static_cast<HGCMMsgMainLoad *>(pMsgCore);
                rc = HGCMService::LoadService(pMsg->pszServiceLibrary, pMsg->pszServiceName);
                break;
            }
            case MAIN_MSG_HOSTCALL:
                rc = hgcmMainHostCall(static_cast<HGCMMsgMainHostCall *>(pMsgCore));
                break;
            case MAIN_MSG_LOAD_STATE:
                rc = HGCMService::LoadState(static_cast<HGCMMsgMainLoadSaveState *>(pMsgCore)->pSSM);
                break;
            case MAIN_MSG_SAVE_STATE:
                rc = HGCMService::SaveState(static_cast<HGCMMsgMainLoadSaveState *>(pMsgCore)->pSSM);
                break;
            case MAIN_MSG_RESET:
                HGCMService::Reset();
                break;
            case MAIN_MSG_QUIT:
                HGCMService::UnloadAll();
                fQuit = true;
                break;
            case MAIN_MSG_REGISTER_EXTENSION:
                rc = hgcmMainRegisterExtension(static_cast<HGCMMsgMainRegisterExtension *>(pMsgCore));
                break;
            case MAIN_MSG_UNREGISTER_EXTENSION:
                rc = hgcmMainUnregisterExtension(static_cast<HGCMMsgMainUnregisterExtension *>(pMsgCore));
                break;
            case MAIN_MSG_SVC_ACQUIRE:
                rc = hgcmMainSvcAcquire(static_cast<HGCMMsgMainSvcAcquire *>(pMsgCore));
                break;
            case MAIN_MSG_SVC_RELEASE:
                rc = static_cast<HGCMMsgMainSvcRelease *>(pMsgCore)->pService->HandleReleased();
                break;
            default:
                rc = VERR_NOT_SUPPORTED;
                break;
        }
        hgcmMsgComplete(pMsgCore, rc);
    }
}

} // namespace

int HGCMHostInit() noexcept
{
    int rc = hgcmObjInit();
    if (RT_SUCCESS(rc))
    {
        uint32_t u32ThreadHandle = 0;
        rc = hgcmThreadCreate(&u32ThreadHandle, "MainHGCMthread", hgcmThread, nullptr);
        if (RT_SUCCESS(rc))
            g_u32HgcmMainThread = u32ThreadHandle;
    }
    if (RT_FAILURE(rc))
        RTLogRelPrintf("Failed to start HGCM thread. HGCM services will be unavailable!!! rc = %Rrc\n", rc);
    return rc;
}

int HGCMHostShutdown() noexcept
{
    int rc = HGCMHostReset();
    if (RT_FAILURE(rc))
        return rc;
    rc = hgcmMainSend<HGCMMsgMainQuit>(MAIN_MSG_QUIT, "HGCMHostShutdown", [](HGCMMsgMainQuit &) {});
    if (RT_FAILURE(rc))
        return rc;
    hgcmThreadWait(g_u32HgcmMainThread.load());
    g_u32HgcmMainThread = 0;
    hgcmObjUninit();
    return rc;
}

int HGCMHostReset() noexcept
{
    return hgcmMainSend<HGCMMsgMainReset>(MAIN_MSG_RESET, "HGCMHostReset", [](HGCMMsgMainReset &) {});
}

int HGCMHostLoad(const char *pszServiceLibrary, const char *pszServiceName) noexcept
{
    if (!pszServiceLibrary || !pszServiceName)
        return VERR_INVALID_PARAMETER;
    return hgcmMainSend<HGCMMsgMainLoad>(MAIN_MSG_LOAD, "HGCMHostLoad", [&](HGCMMsgMainLoad &Msg) {
        Msg.pszServiceLibrary = pszServiceLibrary;
        Msg.pszServiceName = pszServiceName;
    });
}

int HGCMHostCall(const char *pszServiceName, uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM aParms[]) noexcept
{
    if (!pszServiceName)
        return VERR_INVALID_PARAMETER;
    return hgcmMainSend<HGCMMsgMainHostCall>(MAIN_MSG_HOSTCALL, "HGCMHostCall", [&](HGCMMsgMainHostCall &Msg) {
        Msg.pszServiceName = pszServiceName;
        Msg.u32Function = u32Function;
        Msg.cParms = cParms;
        Msg.paParms = aParms;
    });
}

int HGCMHostRegisterServiceExtension(HGCMEXTENSIONHANDLE *pHandle, const char *pszServiceName,
                                     PFNHGCMEXTENSION pfnExtension, void *pvExtension) noexcept
{
    if (!pHandle || !pszServiceName || !pfnExtension)
        return VERR_INVALID_PARAMETER;
    return hgcmMainSend<HGCMMsgMainRegisterExtension>(MAIN_MSG_REGISTER_EXTENSION, "HGCMHostRegisterServiceExtension",
                                                      [&](HGCMMsgMainRegisterExtension &Msg) {
                                                          Msg.pHandle = pHandle;
                                                          Msg.pszServiceName = pszServiceName;
                                                          Msg.pfnExtension = pfnExtension;
                                                          Msg.pvExtension = pvExtension;
                                                      });
}

void HGCMHostUnregisterServiceExtension(HGCMEXTENSIONHANDLE handle) noexcept
{
    if (!handle)
        return;
    hgcmMainSend<HGCMMsgMainUnregisterExtension>(MAIN_MSG_UNREGISTER_EXTENSION, "HGCMHostUnregisterServiceExtension",
                                                 [&](HGCMMsgMainUnregisterExtension &Msg) { Msg.handle = handle; });
}

int HGCMHostSvcHandleCreate(const char *pszServiceName, HGCMSERVICEHANDLE *phSvc) noexcept
{
    if (!pszServiceName || !phSvc)
        return VERR_INVALID_PARAMETER;
    // The handler stores the service it found in the message, read back after the send.
    return hgcmMainRequest<HGCMMsgMainSvcAcquire>(
        MAIN_MSG_SVC_ACQUIRE, "HGCMHostSvcHandleCreate",
        [&](HGCMMsgMainSvcAcquire &Msg) { Msg.pszServiceName = pszServiceName; },
        [&](HGCMMsgMainSvcAcquire &Msg, int rc) {
            if (RT_SUCCESS(rc))
                *phSvc = Msg.pService;
        });
}

int HGCMHostSvcHandleDestroy(HGCMSERVICEHANDLE hSvc) noexcept
{
    if (!hSvc)
        return VERR_INVALID_PARAMETER;
    return hgcmMainSend<HGCMMsgMainSvcRelease>(MAIN_MSG_SVC_RELEASE, "HGCMHostSvcHandleDestroy",
                                               [&](HGCMMsgMainSvcRelease &Msg) { Msg.pService = hSvc; });
}

int HGCMHostFastCallAsync(HGCMSERVICEHANDLE hSvc, uint32_t u32Function, QUILHGCMSVCPARM *pParm,
                          PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion) noexcept
{
    if (!hSvc)
        return VERR_INVALID_PARAMETER;
    // A handle outlives nothing: after shutdown its service is gone.
    if (!g_u32HgcmMainThread.load())
        return VERR_INVALID_HANDLE;
    return hSvc->HostFastCallAsync(u32Function, pParm, pfnCompletion, pvCompletion);
}

int HGCMGuestConnect(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, const char *pszServiceName,
                     uint32_t *pu32ClientId) noexcept
{
    if (!pHGCMPort || !pCmd || !pszServiceName || !pu32ClientId)
        return VERR_INVALID_PARAMETER;
    return hgcmMainPost<HGCMMsgMainConnect>(MAIN_MSG_CONNECT, "HGCMGuestConnect", [&](HGCMMsgMainConnect &Msg) {
        Msg.pCmd = pCmd;
        Msg.pHGCMPort = pHGCMPort;
        Msg.pszServiceName = pszServiceName;
        Msg.pu32ClientId = pu32ClientId;
    });
}

int HGCMGuestDisconnect(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, uint32_t u32ClientId) noexcept
{
    if (!pHGCMPort || !pCmd || !u32ClientId)
        return VERR_INVALID_PARAMETER;
    return hgcmMainPost<HGCMMsgMainDisconnect>(MAIN_MSG_DISCONNECT, "HGCMGuestDisconnect",
                                               [&](HGCMMsgMainDisconnect &Msg) {
                                                   Msg.pCmd = pCmd;
                                                   Msg.pHGCMPort = pHGCMPort;
                                                   Msg.u32ClientId = u32ClientId;
                                               });
}

int HGCMGuestCall(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, uint32_t u32ClientId, uint32_t u32Function,
                  uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept
{
    if (!pHGCMPort || !pCmd || !u32ClientId)
        return VERR_INVALID_PARAMETER;
    if (!g_u32HgcmMainThread.load())
        return VERR_INVALID_HANDLE;
    HGCMObjRef<HGCMClient> Client(u32ClientId, HGCMOBJ_CLIENT);
    if (!Client)
        return VERR_HGCM_INVALID_CLIENT_ID;
    if (!Client->pService)
    {
        hgcmInternalError({"pClient->pService", "HGCMGuestCall"});
        return VERR_HGCM_INVALID_CLIENT_ID;
    }
    return Client->pService->GuestCall(pHGCMPort, pCmd, u32ClientId, u32Function, cParms, paParms);
}

int hgcmHostLoadSaveState(PSSMHANDLE pSSM, uint32_t u32MsgId) noexcept
{
    return hgcmMainSend<HGCMMsgMainLoadSaveState>(u32MsgId, "hgcmHostLoadSaveState",
                                                  [&](HGCMMsgMainLoadSaveState &Msg) { Msg.pSSM = pSSM; });
}
