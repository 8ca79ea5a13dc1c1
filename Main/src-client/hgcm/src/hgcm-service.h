// Loaded services and their clients: one HGCMService per library, with its own message thread
// that calls into the library, and one HGCMClient per connected guest client (its handle is
// the client id). The main thread owns the list of services (hgcm.cpp).
#pragma once

#include <hgcm/hgcm.h>
#include <hgcm/hgcm-thread.h>

#include <rt/critsect.h>
#include <rt/ldr.h>

#include <atomic>
#include <cstdint>

/** The service's reference travels with the client: a client lookup keeps its service alive. */
class HGCMClient : public HGCMObject
{
public:
    HGCMClient() noexcept : HGCMObject(HGCMOBJ_CLIENT) {}
    ~HGCMClient() override;

    /** Takes a reference on the service and allocates the zeroed client data (cbClient bytes). */
    int Init(HGCMService *pSvc, uint32_t cbClient) noexcept;

    HGCMService *pService = nullptr;
    void *pvData = nullptr;
};

/** One extension registration: the service's name, kept with the handle. */
struct HGCMEXTENSIONDATA
{
    const char *pszServiceName;
    char szServiceName[1];
};

class HGCMService
{
public:
    static int LoadService(const char *pszServiceLibrary, const char *pszServiceName) noexcept;
    static void UnloadAll() noexcept;
    /** The named service with one more reference, VERR_HGCM_SERVICE_NOT_FOUND, or VERR_INVALID_PARAMETER. */
    static int ResolveService(HGCMService **ppSvc, const char *pszServiceName) noexcept;
    static void Reset() noexcept;
    static int SaveState(PSSMHANDLE pSSM) noexcept;
    static int LoadState(PSSMHANDLE pSSM) noexcept;

    void ReferenceService() noexcept;
    void ReleaseService() noexcept;

    /** With pu32ClientIdOut a new client; else the client u32ClientIdIn is restored. */
    int CreateAndConnectClient(uint32_t *pu32ClientIdOut, uint32_t u32ClientIdIn) noexcept;
    int DisconnectClient(uint32_t u32ClientId, bool fFromService) noexcept;

    int HostCall(uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept;
    int HostFastCallAsync(uint32_t u32Function, const QUILHGCMSVCPARM *pParm, PFNHGCMFASTCALLCOMPLETION pfnCompletion,
                          void *pvCompletion) noexcept;
    int GuestCall(PDMIHGCMPORT *pHGCMPort, PDMHGCMCOMMAND *pCmd, uint32_t u32ClientId, uint32_t u32Function,
                  uint32_t cParms, QUILHGCMSVCPARM *paParms) noexcept;

    void RegisterExtension(HGCMEXTENSIONHANDLE handle, PFNHGCMEXTENSION pfnExtension, void *pvExtension) noexcept;
    void UnregisterExtension(HGCMEXTENSIONHANDLE handle) noexcept;

    void HandleAcquired() noexcept { ++m_cHandleAcquires; }
    int HandleReleased() noexcept;

    int saveClientState(uint32_t u32ClientId, PSSMHANDLE pSSM) noexcept;
    int loadClientState(uint32_t u32ClientId, PSSMHANDLE pSSM) noexcept;

    const char *Name() const noexcept { return m_pszSvcName; }

private:
    HGCMService() noexcept;
    ~HGCMService();
    HGCMService(const HGCMService &) = delete;
    HGCMService &operator=(const HGCMService &) = delete;

    int instanceCreate(const char *pszServiceLibrary, const char *pszServiceName) noexcept;
    void instanceDestroy() noexcept;
    void UnloadService() noexcept;
    /** Sends a message to the service thread and waits; fill() sets its fields. */
    template <class TMsg, class FFill>
    int sendToThread(uint32_t u32MsgId, const char *pszFunction, FFill &&fill) noexcept;

    int loadServiceDLL() noexcept;
    void unloadServiceDLL() noexcept;
    /** The oldest client's id (0 when there is none), read under the id lock. */
    uint32_t firstClientId() noexcept;

    static void hgcmServiceThread(uint32_t u32ThreadHandle, void *pvUser) noexcept;
    static void svcHlpCallComplete(QUILHGCMCALLHANDLE callHandle, int32_t rc) noexcept;
    static void svcHlpDisconnectClient(void *pvInstance, uint32_t u32ClientId) noexcept;

    /** Handed to the library; first, as the library's table points at it. */
    QUILHGCMSVCHELPERS m_svcHelpers{};

    uint32_t m_thread = 0;
    std::atomic<uint32_t> m_u32RefCnt{0};
    HGCMService *m_pSvcNext = nullptr;
    HGCMService *m_pSvcPrev = nullptr;
    char *m_pszSvcName = nullptr;
    char *m_pszSvcLibrary = nullptr;
    RTLDRHANDLE m_hLdrMod = NIL_RTLDRHANDLE;
    PFNQUILHGCMSVCLOAD m_pfnLoad = nullptr;
    QUILHGCMSVCFNTABLE m_fntable{};

    /**
     * The client ids in order of connection. The main thread changes them, and so does any
     * thread from which the library drops a client: the id lock guards them.
     */
    RTCRITSECTION m_clientIdsLock{};
    int32_t m_cClients = 0;
    int32_t m_cClientsAllocated = 0;
    uint32_t *m_paClientIds = nullptr;

    uint32_t m_cHandleAcquires = 0;
    HGCMEXTENSIONHANDLE m_hExtension = nullptr;

    static HGCMService *sm_pSvcListHead;
    static HGCMService *sm_pSvcListTail;
    static int sm_cServices;
};

/** Set by the main thread while it resets every service: completions are not reported then. */
extern std::atomic<bool> g_fResetting;
/** Set on a service thread while the library saves a client: completions count as saved. */
extern std::atomic<bool> g_fSaveState;

/** The completion callback of guest requests: reports the status to the device's port. */
void hgcmMsgCompletionCallback(int32_t result, HGCMMsgCore *pMsgCore) noexcept;
