// Services and clients: loading a library on the service's own thread, that thread's handling
// of each message, clients connecting and going, host calls, guest calls and extensions.
//
// Linux notes:
// - A library is found by bare name in the program's own folder, ".so" added, and loaded only
//   when the hardened loader accepts the file and every folder above it.
#include "hgcm-service.h"

#include "hgcm-critsect.h"
#include "hgcm-internal-error.h"
#include "hgcm-request.h"

#include <vmm/pdmvmmdev.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/hardened-ldr.h>
#include <rt/log.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <cstring>
#include <new>

std::atomic<bool> g_fResetting{false};
std::atomic<bool> g_fSaveState{false};

HGCMService *HGCMService::sm_pSvcListHead = nullptr;
HGCMService *HGCMService::sm_pSvcListTail = nullptr;
int HGCMService::sm_cServices = 0;

namespace {

// Messages of a service thread.
constexpr uint32_t SVC_MSG_LOAD = 0;
constexpr uint32_t SVC_MSG_UNLOAD = 1;
constexpr uint32_t SVC_MSG_CONNECT = 2;
constexpr uint32_t SVC_MSG_DISCONNECT = 3;
constexpr uint32_t SVC_MSG_GUESTCALL = 4;
constexpr uint32_t SVC_MSG_HOSTCALL = 5;
constexpr uint32_t SVC_MSG_LOADSTATE = 6;
constexpr uint32_t SVC_MSG_SAVESTATE = 7;
constexpr uint32_t SVC_MSG_REGEXT = 9;
constexpr uint32_t SVC_MSG_UNREGEXT = 10;
constexpr uint32_t SVC_MSG_HOSTFASTCALLASYNC = 21;

/** The client ids grow in steps of this many entries. */
constexpr int32_t kHgcmClientIdsStep = 64;

class HGCMMsgSvcLoad : public HGCMMsgCore
{
};

class HGCMMsgSvcUnload : public HGCMMsgCore
{
};

class HGCMMsgSvcConnect : public HGCMMsgCore
{
public:
    uint32_t u32ClientId = 0;
};

class HGCMMsgSvcDisconnect : public HGCMMsgCore
{
public:
    uint32_t u32ClientId = 0;
};

class HGCMMsgCall : public HGCMMsgHeader
{
public:
    uint32_t u32ClientId = 0;
    uint32_t u32Function = 0;
    uint32_t cParms = 0;
    QUILHGCMSVCPARM *paParms = nullptr;
};

class HGCMMsgHostCallSvc : public HGCMMsgCore
{
public:
    uint32_t u32Function = 0;
    uint32_t cParms = 0;
    QUILHGCMSVCPARM *paParms = nullptr;
};

class HGCMMsgLoadSaveStateClient : public HGCMMsgCore
{
public:
    uint32_t u32ClientId = 0;
    PSSMHANDLE pSSM = nullptr;
};

class HGCMMsgSvcRegisterExtension : public HGCMMsgCore
{
public:
    HGCMEXTENSIONHANDLE handle = nullptr;
    PFNHGCMEXTENSION pfnExtension = nullptr;
    void *pvExtension = nullptr;
};

class HGCMMsgSvcUnregisterExtension : public HGCMMsgCore
{
public:
    HGCMEXTENSIONHANDLE handle = nullptr;
};

class HGCMMsgHostFastCallAsyncSvc : public HGCMMsgCore
{
public:
    uint32_t u32Function = 0;
    QUILHGCMSVCPARM Param{};
    PFNHGCMFASTCALLCOMPLETION pfnCompletion = nullptr;
    void *pvCompletion = nullptr;
};

constexpr HgcmMsgClass g_aHgcmSvcMsgClasses[] = {
    {SVC_MSG_LOAD, hgcmNewMsg<HGCMMsgSvcLoad>},
    {SVC_MSG_UNLOAD, hgcmNewMsg<HGCMMsgSvcUnload>},
    {SVC_MSG_CONNECT, hgcmNewMsg<HGCMMsgSvcConnect>},
    {SVC_MSG_DISCONNECT, hgcmNewMsg<HGCMMsgSvcDisconnect>},
    {SVC_MSG_GUESTCALL, hgcmNewMsg<HGCMMsgCall>},
    {SVC_MSG_HOSTCALL, hgcmNewMsg<HGCMMsgHostCallSvc>},
    {SVC_MSG_LOADSTATE, hgcmNewMsg<HGCMMsgLoadSaveStateClient>},
    {SVC_MSG_SAVESTATE, hgcmNewMsg<HGCMMsgLoadSaveStateClient>},
    {SVC_MSG_REGEXT, hgcmNewMsg<HGCMMsgSvcRegisterExtension>},
    {SVC_MSG_UNREGEXT, hgcmNewMsg<HGCMMsgSvcUnregisterExtension>},
    {SVC_MSG_HOSTFASTCALLASYNC, hgcmNewMsg<HGCMMsgHostFastCallAsyncSvc>},
};

HGCMMsgCore *hgcmMessageAllocSvc(uint32_t u32MsgId) noexcept
{
    return hgcmNewMsgOf(g_aHgcmSvcMsgClasses, u32MsgId, "hgcmMessageAllocSvc");
}

void hgcmMsgFastCallCompletionCallback(int32_t result, HGCMMsgCore *pMsgCore) noexcept
{
    auto *pMsg = static_cast<HGCMMsgHostFastCallAsyncSvc *>(pMsgCore);
    if (pMsg->pfnCompletion)
        pMsg->pfnCompletion(result, pMsg->u32Function, &pMsg->Param, pMsg->pvCompletion);
}

} // namespace

void hgcmMsgCompletionCallback(int32_t result, HGCMMsgCore *pMsgCore) noexcept
{
    auto *pMsgHdr = static_cast<HGCMMsgHeader *>(pMsgCore);
    if (pMsgHdr->pHGCMPort && !g_fResetting.load())
        pMsgHdr->pHGCMPort->pfnCompleted(pMsgHdr->pHGCMPort, g_fSaveState.load() ? VINF_HGCM_SAVE_STATE : result,
                                         pMsgHdr->pCmd);
}

HGCMClient::~HGCMClient()
{
    RTMemFree(pvData);
    if (pService)
        pService->ReleaseService();
}

int HGCMClient::Init(HGCMService *pSvc, uint32_t cbClient) noexcept
{
    pService = pSvc;
    pSvc->ReferenceService();
    if (cbClient)
    {
        pvData = RTMemAllocZ(cbClient);
        if (!pvData)
            return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}

HGCMService::HGCMService() noexcept
{
    if (RT_FAILURE(RTCritSectInit(&m_clientIdsLock)))
        m_clientIdsLock.u32Magic = 0;
}

HGCMService::~HGCMService()
{
    RTMemFree(m_paClientIds);
    if (m_clientIdsLock.u32Magic == RTCRITSECT_MAGIC)
        RTCritSectDelete(&m_clientIdsLock);
}

template <class TMsg, class FFill>
int HGCMService::sendToThread(uint32_t u32MsgId, const char *pszFunction, FFill &&fill) noexcept
{
    return hgcmMsgRequest<TMsg>(m_thread, u32MsgId, hgcmMessageAllocSvc, pszFunction, fill);
}

int HGCMService::loadServiceDLL() noexcept
{
    if (!m_pszSvcLibrary)
        return VERR_INVALID_PARAMETER;

    RTERRINFOSTATIC ErrInfo{};
    ErrInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
    ErrInfo.Core.cbMsg = sizeof(ErrInfo.szMsg);
    ErrInfo.Core.pszMsg = ErrInfo.szMsg;
    int rc = SUPR3HardenedLdrLoadAppPriv(m_pszSvcLibrary, &m_hLdrMod, 0, &ErrInfo.Core);
    if (RT_FAILURE(rc))
    {
        RTLogRelPrintf("HGCM: Failed to load the service library: [%s], rc = %Rrc - %s. "
                       "The service will be not available.\n",
                       m_pszSvcLibrary, rc, ErrInfo.szMsg);
        m_hLdrMod = NIL_RTLDRHANDLE;
        return rc;
    }

    void *pvEntry = nullptr;
    rc = RTLdrGetSymbol(m_hLdrMod, QUIL_HGCM_SVC_LOAD_NAME, &pvEntry);
    if (RT_SUCCESS(rc) && !pvEntry)
        rc = VERR_SYMBOL_NOT_FOUND;
    if (RT_SUCCESS(rc))
    {
        m_pfnLoad = reinterpret_cast<PFNQUILHGCMSVCLOAD>(pvEntry);
        m_fntable = {};
        m_fntable.cbSize = sizeof(m_fntable);
        m_fntable.u32Version = QUIL_HGCM_SVC_VERSION;
        m_fntable.pHelpers = &m_svcHelpers;
        rc = m_pfnLoad(&m_fntable);
        if (RT_SUCCESS(rc)
            && (!m_fntable.pfnUnload || !m_fntable.pfnConnect || !m_fntable.pfnDisconnect || !m_fntable.pfnCall))
        {
            if (m_fntable.pfnUnload)
                m_fntable.pfnUnload(m_fntable.pvService);
            rc = VERR_INVALID_PARAMETER;
        }
    }
    if (RT_FAILURE(rc))
    {
        RTLdrClose(m_hLdrMod);
        m_hLdrMod = NIL_RTLDRHANDLE;
        m_pfnLoad = nullptr;
        m_fntable = {};
    }
    return rc;
}

void HGCMService::unloadServiceDLL() noexcept
{
    if (m_fntable.pfnUnload)
        m_fntable.pfnUnload(m_fntable.pvService);
    if (m_hLdrMod != NIL_RTLDRHANDLE)
        RTLdrClose(m_hLdrMod);
    m_hLdrMod = NIL_RTLDRHANDLE;
    m_pfnLoad = nullptr;
    m_fntable = {};
}

void HGCMService::hgcmServiceThread(uint32_t u32ThreadHandle, void *pvUser) noexcept
{
    auto *pSvc = static_cast<HGCMService *>(pvUser);
    if (!pSvc)
    {
        hgcmInternalError({"pSvc", "hgcmServiceThread"});
        return;
    }
    QUILHGCMSVCFNTABLE const &Table = pSvc->m_fntable;
    for (bool fQuit = false; !fQuit;)
    {
        HGCMMsgCore *pMsgCore = nullptr;
        if (RT_FAILURE(hgcmMsgGet(u32ThreadHandle, &pMsgCore)))
            break;
        int rc = VINF_SUCCESS;
        switch (pMsgCore->MsgId())
        {
            case SVC_MSG_LOAD:
                rc = pSvc->loadServiceDLL();
                break;

            case SVC_MSG_UNLOAD:
                pSvc->unloadServiceDLL();
                fQuit = true;
                break;

            case SVC_MSG_CONNECT:
            case SVC_MSG_DISCONNECT:
            {
                uint32_t const u32ClientId = pMsgCore->MsgId() == SVC_MSG_CONNECT
                                               ? static_cast<HGCMMsgSvcConnect *>(pMsgCore)->u32ClientId
                                               : static_cast<HGCMMsgSvcDisconnect *>(pMsgCore)->u32ClientId;
                HGCMObjRef<HGCMClient> Client(u32ClientId, HGCMOBJ_CLIENT);
                if (!Client)
                    rc = VERR_HGCM_INVALID_CLIENT_ID;
                else if (pMsgCore->MsgId() == SVC_MSG_CONNECT)
                    rc = Table.pfnConnect(Table.pvService, u32ClientId, Client->pvData);
                else
                    rc = Table.pfnDisconnect(Table.pvService, u32ClientId, Client->pvData);
                break;
            }

            case SVC_MSG_GUESTCALL:
            {
                // Completed by the library, now or later from any thread; not here.
                auto *pMsg = static_cast<HGCMMsgCall *>(pMsgCore);
                HGCMObjRef<HGCMClient> Client(pMsg->u32ClientId, HGCMOBJ_CLIENT);
                if (Client)
                    Table.pfnCall(Table.pvService, reinterpret_cast<QUILHGCMCALLHANDLE>(pMsg), pMsg->u32ClientId,
                                  Client->pvData, pMsg->u32Function, pMsg->cParms, pMsg->paParms);
                else
                    hgcmMsgComplete(pMsg, VERR_HGCM_INVALID_CLIENT_ID);
                continue;
            }

            case SVC_MSG_HOSTCALL:
            {
                auto *pMsg = static_cast<HGCMMsgHostCallSvc *>(pMsgCore);
                rc = Table.pfnHostCall
                       ? Table.pfnHostCall(Table.pvService, pMsg->u32Function, pMsg->cParms, pMsg->paParms)
                       : VERR_NOT_SUPPORTED;
                break;
            }

            case SVC_MSG_LOADSTATE:
            case SVC_MSG_SAVESTATE:
            {
                auto *pMsg = static_cast<HGCMMsgLoadSaveStateClient *>(pMsgCore);
                HGCMObjRef<HGCMClient> Client(pMsg->u32ClientId, HGCMOBJ_CLIENT);
                if (!Client)
                    rc = VERR_HGCM_INVALID_CLIENT_ID;
                else if (pMsgCore->MsgId() == SVC_MSG_LOADSTATE)
                {
                    if (Table.pfnLoadState)
                        rc = Table.pfnLoadState(Table.pvService, pMsg->u32ClientId, Client->pvData, pMsg->pSSM);
                }
                else if (Table.pfnSaveState)
                {
                    g_fSaveState = true;
                    rc = Table.pfnSaveState(Table.pvService, pMsg->u32ClientId, Client->pvData, pMsg->pSSM);
                    g_fSaveState = false;
                }
                break;
            }

            case SVC_MSG_REGEXT:
            {
                auto *pMsg = static_cast<HGCMMsgSvcRegisterExtension *>(pMsgCore);
                if (pSvc->m_hExtension || !Table.pfnRegisterExtension)
                    rc = VERR_NOT_SUPPORTED;
                else
                {
                    rc = Table.pfnRegisterExtension(Table.pvService, pMsg->pfnExtension, pMsg->pvExtension);
                    if (RT_SUCCESS(rc))
                        pSvc->m_hExtension = pMsg->handle;
                }
                break;
            }

            case SVC_MSG_UNREGEXT:
            {
                auto *pMsg = static_cast<HGCMMsgSvcUnregisterExtension *>(pMsgCore);
                if (pSvc->m_hExtension != pMsg->handle)
                    rc = VERR_NOT_SUPPORTED;
                else
                {
                    rc = Table.pfnRegisterExtension ? Table.pfnRegisterExtension(Table.pvService, nullptr, nullptr)
                                                    : VERR_NOT_SUPPORTED;
                    pSvc->m_hExtension = nullptr;
                }
                break;
            }

            case SVC_MSG_HOSTFASTCALLASYNC:
            {
                auto *pMsg = static_cast<HGCMMsgHostFastCallAsyncSvc *>(pMsgCore);
                rc = Table.pfnHostCall ? Table.pfnHostCall(Table.pvService, pMsg->u32Function, 1, &pMsg->Param)
                                       : VERR_NOT_SUPPORTED;
                break;
            }

            default:
                rc = VERR_NOT_SUPPORTED;
                break;
        }
        hgcmMsgComplete(pMsgCore, rc);
    }
}

void HGCMService::svcHlpCallComplete(QUILHGCMCALLHANDLE callHandle, int32_t rc) noexcept
{
    auto *pMsgCore = reinterpret_cast<HGCMMsgCore *>(callHandle);
    // Only guest calls are the library's to complete.
    if (pMsgCore && pMsgCore->MsgId() == SVC_MSG_GUESTCALL)
        hgcmMsgComplete(pMsgCore, rc);
}

void HGCMService::svcHlpDisconnectClient(void *pvInstance, uint32_t u32ClientId) noexcept
{
    if (auto *pSvc = static_cast<HGCMService *>(pvInstance))
        pSvc->DisconnectClient(u32ClientId, true);
}

int HGCMService::instanceCreate(const char *pszServiceLibrary, const char *pszServiceName) noexcept
{
    // The thread is named after the service, cut to what a thread name holds.
    char szThreadName[16];
    RTStrPrintf(szThreadName, sizeof(szThreadName), "%s", pszServiceName);
    int rc = hgcmThreadCreate(&m_thread, szThreadName, hgcmServiceThread, this);
    if (RT_FAILURE(rc))
        return rc;
    m_pszSvcName = RTStrDup(pszServiceName);
    m_pszSvcLibrary = RTStrDup(pszServiceLibrary);
    if (!m_pszSvcName || !m_pszSvcLibrary)
        return VERR_NO_MEMORY;
    m_svcHelpers.pfnCallComplete = svcHlpCallComplete;
    m_svcHelpers.pvInstance = this;
    m_svcHelpers.pfnDisconnectClient = svcHlpDisconnectClient;
    return sendToThread<HGCMMsgSvcLoad>(SVC_MSG_LOAD, "HGCMService::instanceCreate", [](HGCMMsgSvcLoad &) {});
}

void HGCMService::instanceDestroy() noexcept
{
    if (m_thread)
    {
        int rc = sendToThread<HGCMMsgSvcUnload>(SVC_MSG_UNLOAD, "HGCMService::instanceDestroy",
                                                [](HGCMMsgSvcUnload &) {});
        if (RT_SUCCESS(rc))
            hgcmThreadWait(m_thread);
        m_thread = 0;
    }
    RTStrFree(m_pszSvcLibrary);
    m_pszSvcLibrary = nullptr;
    RTStrFree(m_pszSvcName);
    m_pszSvcName = nullptr;
}

int HGCMService::LoadService(const char *pszServiceLibrary, const char *pszServiceName) noexcept
{
    HGCMService *pSvc = nullptr;
    if (RT_SUCCESS(ResolveService(&pSvc, pszServiceName)))
    {
        pSvc->ReleaseService();
        return VERR_HGCM_SERVICE_EXISTS;
    }
    pSvc = new (std::nothrow) HGCMService();
    if (!pSvc)
        return VERR_NO_MEMORY;
    int rc = pSvc->instanceCreate(pszServiceLibrary, pszServiceName);
    if (RT_FAILURE(rc))
    {
        pSvc->instanceDestroy();
        delete pSvc;
        return rc;
    }
    pSvc->m_pSvcNext = sm_pSvcListHead;
    if (sm_pSvcListHead)
        sm_pSvcListHead->m_pSvcPrev = pSvc;
    else
        sm_pSvcListTail = pSvc;
    sm_pSvcListHead = pSvc;
    ++sm_cServices;
    if (pSvc->m_u32RefCnt.load() != 0)
        hgcmInternalError({"pSvc->m_u32RefCnt == 0", "HGCMService::LoadService"});
    pSvc->m_u32RefCnt = 1;
    return VINF_SUCCESS;
}

void HGCMService::UnloadService() noexcept
{
    if (m_pSvcPrev)
        m_pSvcPrev->m_pSvcNext = m_pSvcNext;
    else
        sm_pSvcListHead = m_pSvcNext;
    if (m_pSvcNext)
        m_pSvcNext->m_pSvcPrev = m_pSvcPrev;
    else
        sm_pSvcListTail = m_pSvcPrev;
    m_pSvcNext = m_pSvcPrev = nullptr;
    --sm_cServices;
    // At quit no client and no service handle may remain (the reset before it saw to that).
    if (m_u32RefCnt.load() != 1)
        hgcmInternalError({"m_u32RefCnt == 1", "HGCMService::UnloadService"});
    ReleaseService();
}

void HGCMService::UnloadAll() noexcept
{
    while (sm_pSvcListHead)
        sm_pSvcListHead->UnloadService();
}

int HGCMService::ResolveService(HGCMService **ppSvc, const char *pszServiceName) noexcept
{
    if (!ppSvc || !pszServiceName)
        return VERR_INVALID_PARAMETER;
    for (HGCMService *pSvc = sm_pSvcListHead; pSvc; pSvc = pSvc->m_pSvcNext)
        if (!std::strcmp(pSvc->m_pszSvcName, pszServiceName))
        {
            pSvc->ReferenceService();
            *ppSvc = pSvc;
            return VINF_SUCCESS;
        }
    return VERR_HGCM_SERVICE_NOT_FOUND;
}

void HGCMService::ReferenceService() noexcept
{
    m_u32RefCnt.fetch_add(1);
}

void HGCMService::ReleaseService() noexcept
{
    uint32_t const u32RefCnt = m_u32RefCnt.fetch_sub(1) - 1;
    if (u32RefCnt == ~0U)
    {
        hgcmInternalError({"u32RefCnt != ~0U", "HGCMService::ReleaseService"});
        m_u32RefCnt.fetch_add(1);
        return;
    }
    if (u32RefCnt == 0)
    {
        instanceDestroy();
        delete this;
    }
}

int HGCMService::CreateAndConnectClient(uint32_t *pu32ClientIdOut, uint32_t u32ClientIdIn) noexcept
{
    auto *pClient = new (std::nothrow) HGCMClient();
    if (!pClient)
        return VERR_NO_MEMORY;
    uint32_t const u32ClientId =
        pu32ClientIdOut ? hgcmObjGenerateHandle(pClient) : hgcmObjAssignHandle(pClient, u32ClientIdIn);
    if (!u32ClientId)
    {
        delete pClient;
        if (pu32ClientIdOut)
        {
            hgcmInternalError({"handle", "HGCMService::CreateAndConnectClient"});
            return VERR_NO_MEMORY;
        }
        // A saved client whose id is taken is not created, and the restore fails.
        return VERR_ALREADY_EXISTS;
    }
    // From here the table owns the client: deleting its handle deletes it.
    int rc = pClient->Init(this, m_fntable.cbClient);
    if (RT_SUCCESS(rc))
    {
        // The id array gets its room before the library sees the client, so that the connect
        // cannot fail after the library has taken it.
        hgcmCritSectEnter(&m_clientIdsLock);
        if (m_cClients == m_cClientsAllocated)
        {
            size_t const cbNew = (m_cClientsAllocated + kHgcmClientIdsStep) * sizeof(m_paClientIds[0]);
            void *pvNew = RTMemRealloc(m_paClientIds, cbNew);
            if (pvNew)
            {
                m_paClientIds = static_cast<uint32_t *>(pvNew);
                m_cClientsAllocated += kHgcmClientIdsStep;
            }
            else
                rc = VERR_NO_MEMORY;
        }
        RTCritSectLeave(&m_clientIdsLock);
    }
    if (RT_SUCCESS(rc))
        rc = sendToThread<HGCMMsgSvcConnect>(SVC_MSG_CONNECT, "HGCMService::CreateAndConnectClient",
                                             [&](HGCMMsgSvcConnect &Msg) { Msg.u32ClientId = u32ClientId; });
    if (RT_FAILURE(rc))
    {
        hgcmObjDeleteHandle(u32ClientId);
        return rc;
    }
    hgcmCritSectEnter(&m_clientIdsLock);
    m_paClientIds[m_cClients++] = u32ClientId;
    RTCritSectLeave(&m_clientIdsLock);
    if (pu32ClientIdOut)
        *pu32ClientIdOut = u32ClientId;
    return rc;
}

int HGCMService::DisconnectClient(uint32_t u32ClientId, bool fFromService) noexcept
{
    int rc = VINF_SUCCESS;
    if (!fFromService)
    {
        uint32_t u32MsgHandle = 0;
        rc = hgcmMsgAlloc(m_thread, &u32MsgHandle, SVC_MSG_DISCONNECT, hgcmMessageAllocSvc);
        if (RT_SUCCESS(rc))
            rc = hgcmMsgFillAndSend<HGCMMsgSvcDisconnect>(
                u32MsgHandle, "HGCMService::DisconnectClient",
                [&](HGCMMsgSvcDisconnect &Msg) { Msg.u32ClientId = u32ClientId; });
        else
            RTLogRelPrintf("(%d, %d) [%s] hgcmMsgAlloc(%p, SVC_MSG_DISCONNECT) failed %Rrc\n", u32ClientId,
                           fFromService, m_pszSvcName, reinterpret_cast<void *>(uintptr_t(m_thread)), rc);
    }

    bool fFound = false;
    hgcmCritSectEnter(&m_clientIdsLock);
    for (int32_t i = 0; i < m_cClients; i++)
        if (m_paClientIds[i] == u32ClientId)
        {
            std::memmove(&m_paClientIds[i], &m_paClientIds[i + 1], (m_cClients - i - 1) * sizeof(m_paClientIds[0]));
            --m_cClients;
            fFound = true;
            break;
        }
    RTCritSectLeave(&m_clientIdsLock);
    // The client's reference on the service goes with the client, which may end the service.
    if (fFound)
        hgcmObjDeleteHandle(u32ClientId);
    return rc;
}

uint32_t HGCMService::firstClientId() noexcept
{
    hgcmCritSectEnter(&m_clientIdsLock);
    uint32_t const u32ClientId = m_cClients ? m_paClientIds[0] : 0;
    RTCritSectLeave(&m_clientIdsLock);
    return u32ClientId;
}

void HGCMService::Reset() noexcept
{
    g_fResetting = true;
    for (HGCMService *pSvc = sm_pSvcListHead; pSvc; pSvc = pSvc->m_pSvcNext)
    {
        for (uint32_t u32ClientId = pSvc->firstClientId(); u32ClientId; u32ClientId = pSvc->firstClientId())
            pSvc->DisconnectClient(u32ClientId, false);
        while (pSvc->m_cHandleAcquires > 0)
        {
            --pSvc->m_cHandleAcquires;
            pSvc->ReleaseService();
        }
    }
    g_fResetting = false;
}

int HGCMService::HandleReleased() noexcept
{
    if (!m_cHandleAcquires)
        return VERR_INVALID_STATE;
    --m_cHandleAcquires;
    ReleaseService();
    return VINF_SUCCESS;
}

int HGCMService::HostCall(uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept
{
    return sendToThread<HGCMMsgHostCallSvc>(SVC_MSG_HOSTCALL, "HGCMService::HostCall", [&](HGCMMsgHostCallSvc &Msg) {
        Msg.u32Function = u32Function;
        Msg.cParms = cParms;
        Msg.paParms = paParms;
    });
}

int HGCMService::HostFastCallAsync(uint32_t u32Function, const QUILHGCMSVCPARM *pParm,
                                   PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion) noexcept
{
    return hgcmMsgRequest<HGCMMsgHostFastCallAsyncSvc>(
        m_thread, SVC_MSG_HOSTFASTCALLASYNC, hgcmMessageAllocSvc, "HGCMService::HostFastCallAsync",
        [&](HGCMMsgHostFastCallAsyncSvc &Msg) {
            Msg.u32Function = u32Function;
            if (pParm)
                Msg.Param = *pParm;
            Msg.pfnCompletion = pfnCompletion;
            Msg.pvCompletion = pvCompletion;
        },
        HgcmNoRead(), hgcmMsgFastCallCompletionCallback);
}

int HGCMService::GuestCall(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, uint32_t u32ClientId, uint32_t u32Function,
                           uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept
{
    return hgcmMsgRequest<HGCMMsgCall>(
        m_thread, SVC_MSG_GUESTCALL, hgcmMessageAllocSvc, "HGCMService::GuestCall",
        [&](HGCMMsgCall &Msg) {
            Msg.pCmd = pCmd;
            Msg.pHGCMPort = pHGCMPort;
            Msg.u32ClientId = u32ClientId;
            Msg.u32Function = u32Function;
            Msg.cParms = cParms;
            Msg.paParms = paParms;
        },
        HgcmNoRead(), hgcmMsgCompletionCallback);
}

void HGCMService::RegisterExtension(HGCMEXTENSIONHANDLE handle, PFNHGCMEXTENSION pfnExtension,
                                    void *pvExtension) noexcept
{
    // The service thread's verdict is not passed on: the caller holds a handle either way.
    sendToThread<HGCMMsgSvcRegisterExtension>(SVC_MSG_REGEXT, "HGCMService::RegisterExtension",
                                              [&](HGCMMsgSvcRegisterExtension &Msg) {
                                                  Msg.handle = handle;
                                                  Msg.pfnExtension = pfnExtension;
                                                  Msg.pvExtension = pvExtension;
                                              });
}

void HGCMService::UnregisterExtension(HGCMEXTENSIONHANDLE handle) noexcept
{
    sendToThread<HGCMMsgSvcUnregisterExtension>(SVC_MSG_UNREGEXT, "HGCMService::UnregisterExtension",
                                                [&](HGCMMsgSvcUnregisterExtension &Msg) { Msg.handle = handle; });
}

int HGCMService::saveClientState(uint32_t u32ClientId, PSSMHANDLE pSSM) noexcept
{
    return sendToThread<HGCMMsgLoadSaveStateClient>(SVC_MSG_SAVESTATE, "HGCMService::saveClientState",
                                                    [&](HGCMMsgLoadSaveStateClient &Msg) {
                                                        Msg.u32ClientId = u32ClientId;
                                                        Msg.pSSM = pSSM;
                                                    });
}

int HGCMService::loadClientState(uint32_t u32ClientId, PSSMHANDLE pSSM) noexcept
{
    return sendToThread<HGCMMsgLoadSaveStateClient>(SVC_MSG_LOADSTATE, "HGCMService::loadClientState",
                                                    [&](HGCMMsgLoadSaveStateClient &Msg) {
                                                        Msg.u32ClientId = u32ClientId;
                                                        Msg.pSSM = pSSM;
                                                    });
}
