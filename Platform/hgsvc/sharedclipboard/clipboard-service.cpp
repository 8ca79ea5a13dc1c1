// The shared-clipboard service: one current guest client, a small queue of messages towards it
// (three flags with their values), at most one parked message request and one parked read per
// client, and the mode that decides which way traffic may pass. The host side of the clipboard
// is the platform layer linked in, or a host-side extension while one is registered (the
// remote display's clipboard).
//
// The host calls every entry on the service's thread; the extension's callback and the
// platform layer's read completions may come from any thread. The service lock guards the
// current client, the message flags and values, the delayed announcement and the parked calls;
// every call completion happens after the lock was left. No log line carries clipboard data, only addresses, sizes and formats.
//
// A read is parked before the host side is asked for the data, so that a completion from
// another thread finds it however early it comes; a parked read ends exactly once: by that
// completion, by the client's next read, or when the client goes or is displaced. An unload
// forgets the client, the extension and the headless flag, which do not outlive the host that
// set them.
#include "clipboard-service.h"

#include <hgsvc/svc-helpers.h>

#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <cstdarg>
#include <cstring>

namespace {

RTCRITSECTION g_critsect;
bool g_fLockMade = false;   ///< a load made the lock and no unload deleted it yet
const QUILHGCMSVCHELPERS *g_pHelpers = nullptr;
ClipboardClientData *g_pClient = nullptr;
uint32_t g_u32Mode = QUIL_SHARED_CLIPBOARD_MODE_OFF;
bool g_fHeadless = false;
PFNHGCMEXTENSION g_pfnExtension = nullptr;
void *g_pvExtension = nullptr;
/* An announcement from the extension while a guest read through it runs waits for its end. */
bool g_fReadingData = false;
bool g_fDelayedAnnouncement = false;
uint32_t g_u32DelayedFormats = 0;

void logAt(uint32_t fLevel, const char *pszFormat, ...)
{
    PRTLOGGER pLogger = RTLogRelDefaultInstance();
    if (!pLogger)
        return;
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(pLogger, fLevel, LOG_GROUP_SHARED_CLIPBOARD, pszFormat, va);
    va_end(va);
}
#define LOG2(...) logAt(RTLOGGRPFLAGS_LEVEL_2, __VA_ARGS__)
#define LOGFLOW(...) logAt(RTLOGGRPFLAGS_FLOW, __VA_ARGS__)

bool modeAllows(uint32_t u32Direction)
{
    return g_u32Mode == u32Direction || g_u32Mode == QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL;
}

void callComplete(QUILHGCMCALLHANDLE hCall, int rc)
{
    if (g_pHelpers && g_pHelpers->pfnCallComplete)
        g_pHelpers->pfnCallComplete(hCall, rc);
}

int callExtension(uint32_t u32Function, uint32_t u32Format, void *pvData, uint32_t cbData, uint32_t *pcbData = nullptr)
{
    ClipboardExtParms parms;
    std::memset(&parms, 0, sizeof(parms));
    parms.u32Format = u32Format;
    parms.u.pvData = pvData;
    parms.cbData = cbData;
    int const rc = g_pfnExtension(g_pvExtension, u32Function, &parms, sizeof(parms));
    if (pcbData)
        *pcbData = parms.cbData;
    return rc;
}

/** With the lock held: writes the first waiting message into the two parameters. */
bool returnMsg(ClipboardClientData *pClient, QUILHGCMSVCPARM *paParms)
{
    if (pClient->fMsgQuit)
    {
        LOGFLOW("quilSvcClipboardReturnMsg: Quit\n");
        hgsvc::setU32(paParms[0], QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT);
        hgsvc::setU32(paParms[1], 0);
        pClient->fMsgQuit = false;
    }
    else if (pClient->fMsgReadData)
    {
        LOGFLOW("quilSvcClipboardReturnMsg: ReadData %02X\n", pClient->u32RequestedFormat);
        hgsvc::setU32(paParms[0], QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA);
        hgsvc::setU32(paParms[1], pClient->u32RequestedFormat);
        pClient->fMsgReadData = false;
    }
    else if (pClient->fMsgFormats)
    {
        LOGFLOW("quilSvcClipboardReturnMsg: Formats %02X\n", pClient->u32AvailableFormats);
        hgsvc::setU32(paParms[0], QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS);
        hgsvc::setU32(paParms[1], pClient->u32AvailableFormats);
        pClient->fMsgFormats = false;
    }
    else
    {
        LOGFLOW("quilSvcClipboardReturnMsg: no message\n");
        return false;
    }
    return true;
}

/** What a host set up for this load: nothing of it is used after an unload. */
void forgetHostState()
{
    g_pClient = nullptr;
    g_fHeadless = false;
    g_pfnExtension = nullptr;
    g_pvExtension = nullptr;
    g_fReadingData = false;
    g_fDelayedAnnouncement = false;
    g_u32DelayedFormats = 0;
}

int svcInit()
{
    /* A host that loads the service again without unloading it gets a new lock, not a leak. */
    if (g_fLockMade)
        RTCritSectDelete(&g_critsect);
    g_fLockMade = false;
    forgetHostState();
    int const rc = RTCritSectInit(&g_critsect);
    if (RT_FAILURE(rc))
        return rc;
    g_fLockMade = true;
    g_u32Mode = QUIL_SHARED_CLIPBOARD_MODE_OFF;
    int const rcLayer = quilClipboardInit();
    if (RT_FAILURE(rcLayer))
    {
        RTCritSectDelete(&g_critsect);
        g_fLockMade = false;
        return rcLayer;
    }
    return VINF_SUCCESS;
}

int svcUnload(void *)
{
    quilClipboardDestroy();
    RTCritSectDelete(&g_critsect);
    g_fLockMade = false;
    forgetHostState();
    return VINF_SUCCESS;
}

/** With the lock held: notes a message for the client; the parked request it answers, whose
 *  completion the caller makes once it left the lock. */
QUILHGCMCALLHANDLE reportMsgLocked(ClipboardClientData *pClient, uint32_t u32Msg, uint32_t u32Value)
{
    switch (u32Msg)
    {
        case QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT:
            LOGFLOW("quilSvcClipboardReportMsg: Quit\n");
            pClient->fMsgQuit = true;
            break;
        case QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA:
            if (!modeAllows(QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST))
                break;
            LOGFLOW("quilSvcClipboardReportMsg: ReadData %02X\n", u32Value);
            pClient->u32RequestedFormat = u32Value;
            pClient->fMsgReadData = true;
            break;
        case QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS:
            if (!modeAllows(QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST))
                break;
            LOGFLOW("quilSvcClipboardReportMsg: Formats %02X\n", u32Value);
            pClient->u32AvailableFormats = u32Value;
            pClient->fMsgFormats = true;
            break;
        default:
            LOGFLOW("quilSvcClipboardReportMsg: invalid message %d\n", u32Msg);
            break;
    }
    QUILHGCMCALLHANDLE hAnswered = nullptr;
    if (pClient->fAsync && returnMsg(pClient, pClient->async.paParms))
    {
        pClient->fAsync = false;
        hAnswered = pClient->async.callHandle;
    }
    return hAnswered;
}

/** The current client, which the extension's callback may reach from any thread. */
void setCurrentClient(ClipboardClientData *pClient)
{
    RTCritSectEnter(&g_critsect);
    g_pClient = pClient;
    RTCritSectLeave(&g_critsect);
}

/** Takes the current client away (or only pOnly, when given and current): no callback finds it
 *  once this returns, and one that found it before is done with it. */
ClipboardClientData *takeCurrentClient(ClipboardClientData *pOnly = nullptr)
{
    RTCritSectEnter(&g_critsect);
    ClipboardClientData *const pClient = g_pClient;
    if (!pOnly || pOnly == pClient)
        g_pClient = nullptr;
    RTCritSectLeave(&g_critsect);
    return pClient;
}

int svcConnect(void *, uint32_t u32ClientID, void *pvClient)
{
    auto *pClient = static_cast<ClipboardClientData *>(pvClient);
    if (ClipboardClientData *pOld = takeCurrentClient())
    {
        /* One client at a time: the newer one displaces the older, which hears quit. */
        uint32_t const idOld = pOld->u32ClientID;
        quilSvcClipboardReportMsg(pOld, QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT, 0);
        quilSvcClipboardCompleteReadData(pOld, VERR_NO_DATA, 0);
        quilClipboardDisconnect(pOld);
        std::memset(pOld, 0, sizeof(*pOld));
        if (g_pHelpers && g_pHelpers->pfnDisconnectClient)
            g_pHelpers->pfnDisconnectClient(g_pHelpers->pvInstance, idOld);
    }
    std::memset(pClient, 0, sizeof(*pClient));
    pClient->u32ClientID = u32ClientID;
    int const rc = quilClipboardConnect(pClient, g_fHeadless);
    if (RT_SUCCESS(rc))
        setCurrentClient(pClient);
    LOG2("quilClipboardConnect: rc = %Rrc\n", rc);
    return rc;
}

int svcDisconnect(void *, uint32_t, void *pvClient)
{
    auto *pClient = static_cast<ClipboardClientData *>(pvClient);
    takeCurrentClient(pClient);
    quilSvcClipboardReportMsg(pClient, QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT, 0);
    quilSvcClipboardCompleteReadData(pClient, VERR_NO_DATA, 0);
    quilClipboardDisconnect(pClient);
    std::memset(pClient, 0, sizeof(*pClient));
    return VINF_SUCCESS;
}

/** The guest asks for the next message: answered now, or parked until one is queued. */
int getHostMsg(QUILHGCMCALLHANDLE hCall, ClipboardClientData *pClient, uint32_t cParms, QUILHGCMSVCPARM *paParms,
               bool *pfParked)
{
    if (cParms != 2 || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT || paParms[1].type != QUIL_HGCM_SVC_PARM_32BIT)
        return VERR_INVALID_PARAMETER;
    if (RT_FAILURE(RTCritSectEnter(&g_critsect)))
        return VERR_NOT_SUPPORTED;
    /* A client keeps one request parked: an earlier one still waiting ends, cancelled. */
    QUILHGCMCALLHANDLE hEarlier = pClient->fAsync ? pClient->async.callHandle : nullptr;
    if (returnMsg(pClient, paParms))
        pClient->fAsync = false;
    else
    {
        pClient->fAsync = true;
        pClient->async.callHandle = hCall;
        pClient->async.paParms = paParms;
        *pfParked = true;
        LOG2("svcCall: async.\n");
    }
    RTCritSectLeave(&g_critsect);
    if (hEarlier)
        callComplete(hEarlier, VERR_CANCELLED);
    return VINF_SUCCESS;
}

int readData(QUILHGCMCALLHANDLE hCall, ClipboardClientData *pClient, uint32_t cParms, QUILHGCMSVCPARM *paParms,
             bool *pfParked)
{
    if (cParms != 3 || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT || paParms[1].type != QUIL_HGCM_SVC_PARM_PTR
        || paParms[2].type != QUIL_HGCM_SVC_PARM_32BIT)
        return VERR_INVALID_PARAMETER;
    if (!modeAllows(QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST))
        return VERR_NOT_SUPPORTED;
    uint32_t const u32Format = paParms[0].u.uint32;
    void *pv = paParms[1].u.pointer.addr;
    uint32_t const cb = paParms[1].u.pointer.size;
    uint32_t cbActual = 0;
    /* A read parked earlier on this client ends, with nothing, before this one starts; this one
       is parked before the host side is asked. */
    quilSvcClipboardCompleteReadData(pClient, VERR_NO_DATA, 0);
    if (RT_FAILURE(RTCritSectEnter(&g_critsect)))
        return VERR_NOT_SUPPORTED;
    pClient->asyncRead.callHandle = hCall;
    pClient->asyncRead.paParms = paParms;
    pClient->fReadPending = true;
    RTCritSectLeave(&g_critsect);
    int rc;
    if (g_pfnExtension)
    {
        /* An announcement the extension's callback makes meanwhile (from any thread) waits for
           the read's end. */
        RTCritSectEnter(&g_critsect);
        g_fReadingData = true;
        RTCritSectLeave(&g_critsect);
        uint32_t cbDelivered = 0;
        rc = callExtension(QUIL_CLIPBOARD_EXT_FN_DATA_READ, u32Format, pv, cb, &cbDelivered);
        RTCritSectEnter(&g_critsect);
        LOGFLOW("DATA: g_fDelayedAnnouncement = %d, g_u32DelayedFormats = 0x%x\n", g_fDelayedAnnouncement,
                g_u32DelayedFormats);
        QUILHGCMCALLHANDLE hAnswered = nullptr;
        if (g_fDelayedAnnouncement && g_pClient)
            hAnswered = reportMsgLocked(g_pClient, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, g_u32DelayedFormats);
        g_fDelayedAnnouncement = false;
        g_u32DelayedFormats = 0;
        g_fReadingData = false;
        RTCritSectLeave(&g_critsect);
        if (hAnswered)
            callComplete(hAnswered, VINF_SUCCESS);
        if (RT_SUCCESS(rc))
            cbActual = cbDelivered;
    }
    else
        rc = quilClipboardReadData(pClient, u32Format, pv, cb, &cbActual);
    /* Answered now unless it stays parked or its completion came already. */
    bool fStillParked = false;
    if (RT_SUCCESS(RTCritSectEnter(&g_critsect)))
    {
        fStillParked = pClient->fReadPending && pClient->asyncRead.callHandle == hCall;
        if (fStillParked && rc != VINF_HGCM_ASYNC_EXECUTE)
            pClient->fReadPending = false;
        RTCritSectLeave(&g_critsect);
    }
    if (rc == VINF_HGCM_ASYNC_EXECUTE || !fStillParked)
    {
        *pfParked = true;
        return rc;
    }
    if (RT_SUCCESS(rc))
        hgsvc::setU32(paParms[2], cbActual);
    return rc;
}

void svcCall(void *, QUILHGCMCALLHANDLE hCall, uint32_t u32ClientID, void *pvClient, uint32_t u32Function,
             uint32_t cParms, QUILHGCMSVCPARM paParms[])
{
    auto *pClient = static_cast<ClipboardClientData *>(pvClient);
    LOG2("svcCall: u32ClientID = %d, fn = %d, cParms = %d, pparms = %d\n", u32ClientID, u32Function, cParms, paParms);
    int rc;
    bool fParked = false;
    switch (u32Function)
    {
        case QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG:
            LOG2("svcCall: QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG\n");
            rc = getHostMsg(hCall, pClient, cParms, paParms, &fParked);
            break;

        case QUIL_SHARED_CLIPBOARD_FN_FORMATS:
            LOG2("svcCall: QUIL_SHARED_CLIPBOARD_FN_FORMATS\n");
            if (cParms != 1 || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT)
                rc = VERR_INVALID_PARAMETER;
            else if (!modeAllows(QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST))
                rc = VERR_NOT_SUPPORTED;
            else
            {
                if (g_pfnExtension)
                    callExtension(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, paParms[0].u.uint32, nullptr, 0);
                else
                    quilClipboardFormatAnnounce(pClient, paParms[0].u.uint32);
                rc = VINF_SUCCESS;
            }
            break;

        case QUIL_SHARED_CLIPBOARD_FN_READ_DATA:
            LOG2("svcCall: QUIL_SHARED_CLIPBOARD_FN_READ_DATA\n");
            rc = readData(hCall, pClient, cParms, paParms, &fParked);
            break;

        case QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA:
            LOG2("svcCall: QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA\n");
            if (cParms != 2 || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT || paParms[1].type != QUIL_HGCM_SVC_PARM_PTR)
                rc = VERR_INVALID_PARAMETER;
            else if (!modeAllows(QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST))
                rc = VERR_NOT_SUPPORTED;
            else
            {
                if (g_pfnExtension)
                    callExtension(QUIL_CLIPBOARD_EXT_FN_DATA_WRITE, paParms[0].u.uint32, paParms[1].u.pointer.addr,
                                  paParms[1].u.pointer.size);
                else
                    quilClipboardWriteData(pClient, paParms[1].u.pointer.addr, paParms[1].u.pointer.size,
                                           paParms[0].u.uint32);
                rc = VINF_SUCCESS;
            }
            break;

        default:
            rc = VERR_NOT_IMPLEMENTED;
            break;
    }
    LOGFLOW("svcCall: rc = %Rrc\n", rc);
    if (!fParked)
        callComplete(hCall, rc);
}

int svcHostCall(void *, uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM paParms[])
{
    LOG2("svcHostCall: fn = %d, cParms = %d, pparms = %d\n", u32Function, cParms, paParms);
    int rc = VINF_SUCCESS;
    switch (u32Function)
    {
        case QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE:
            LOG2("svcCall: QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE\n");
            if (cParms != 1 || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT)
                rc = VERR_INVALID_PARAMETER;
            else
            {
                /* A value out of range is no error: it switches the clipboard off. */
                uint32_t const u32Mode = paParms[0].u.uint32;
                g_u32Mode = u32Mode <= QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL ? u32Mode : QUIL_SHARED_CLIPBOARD_MODE_OFF;
            }
            break;

        case QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS:
            if (cParms != 1 || paParms[0].type != QUIL_HGCM_SVC_PARM_32BIT)
                rc = VERR_INVALID_PARAMETER;
            else
            {
                LOGFLOW("svcCall: QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, u32Headless=%u\n", paParms[0].u.uint32);
                g_fHeadless = paParms[0].u.uint32 != 0;
            }
            break;

        default:
            break;
    }
    LOGFLOW("svcHostCall: rc = %Rrc\n", rc);
    return rc;
}

int svcExtCallback(uint32_t u32Function, uint32_t u32Format, void *, uint32_t)
{
    if (u32Function != QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE && u32Function != QUIL_CLIPBOARD_EXT_FN_DATA_READ)
        return VERR_NOT_SUPPORTED;
    /* From any thread: the client stays ours under the lock, and its completion comes after. */
    if (RT_FAILURE(RTCritSectEnter(&g_critsect)))
        return VINF_SUCCESS;
    QUILHGCMCALLHANDLE hAnswered = nullptr;
    if (ClipboardClientData *pClient = g_pClient)
    {
        if (u32Function == QUIL_CLIPBOARD_EXT_FN_DATA_READ)
            hAnswered = reportMsgLocked(pClient, QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA, u32Format);
        else
        {
            LOGFLOW("ANNOUNCE: g_fReadingData = %d\n", g_fReadingData);
            if (g_fReadingData)
            {
                g_fDelayedAnnouncement = true;
                g_u32DelayedFormats = u32Format;
            }
            else
                hAnswered = reportMsgLocked(pClient, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, u32Format);
        }
    }
    RTCritSectLeave(&g_critsect);
    if (hAnswered)
        callComplete(hAnswered, VINF_SUCCESS);
    return VINF_SUCCESS;
}

int svcRegisterExtension(void *, PFNHGCMEXTENSION pfnExtension, void *pvExtension)
{
    LOGFLOW("%Rfn: ", "svcRegisterExtension");
    LOGFLOW("pfnExtension = %p\n", reinterpret_cast<void *>(pfnExtension));
    ClipboardExtParms parms;
    std::memset(&parms, 0, sizeof(parms));
    if (pfnExtension)
    {
        g_pfnExtension = pfnExtension;
        g_pvExtension = pvExtension;
        parms.u.pfnCallback = svcExtCallback;
        g_pfnExtension(g_pvExtension, QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK, &parms, sizeof(parms));
    }
    else
    {
        if (g_pfnExtension)
            g_pfnExtension(g_pvExtension, QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK, &parms, sizeof(parms));
        g_pfnExtension = nullptr;
        g_pvExtension = nullptr;
    }
    return VINF_SUCCESS;
}

// The clipboard keeps no client state across a save: a guest re-announces its formats after a
// restore. A save writes nothing and succeeds, so that a machine whose guest holds a clipboard
// client can be saved at all; a load of that empty unit leaves the client connected.
int svcSaveState(void *, uint32_t u32ClientID, void *, PSSMHANDLE)
{
    LOG2("svcSaveState: u32ClientID = %d\n", u32ClientID);
    return VINF_SUCCESS;
}

int svcLoadState(void *, uint32_t u32ClientID, void *, PSSMHANDLE)
{
    LOG2("svcLoadState: u32ClientID = %d\n", u32ClientID);
    return VINF_SUCCESS;
}

} // namespace

void quilSvcClipboardReportMsg(ClipboardClientData *pClient, uint32_t u32Msg, uint32_t u32Value)
{
    if (RT_FAILURE(RTCritSectEnter(&g_critsect)))
        return;
    QUILHGCMCALLHANDLE const hAnswered = reportMsgLocked(pClient, u32Msg, u32Value);
    RTCritSectLeave(&g_critsect);
    if (hAnswered)
    {
        LOGFLOW("quilSvcClipboardReportMsg: CallComplete\n");
        callComplete(hAnswered, VINF_SUCCESS);
    }
}

void quilSvcClipboardCompleteReadData(ClipboardClientData *pClient, int rc, uint32_t cbActual)
{
    if (RT_FAILURE(RTCritSectEnter(&g_critsect)))
        return;
    bool const fPending = pClient->fReadPending;
    auto const parked = pClient->asyncRead;
    pClient->fReadPending = false;
    RTCritSectLeave(&g_critsect);
    if (!fPending)
        return;
    hgsvc::setU32(parked.paParms[2], cbActual);
    callComplete(parked.callHandle, rc);
}

uint32_t quilSvcClipboardGetMode()
{
    return g_u32Mode;
}

bool quilSvcClipboardGetHeadless()
{
    return g_fHeadless;
}

extern "C" __attribute__((visibility("default"))) int QuilHGCMSvcLoad(QUILHGCMSVCFNTABLE *ptable)
{
    LOGFLOW("%Rfn: ", "QuilHGCMSvcLoad");
    LOGFLOW("ptable = %p\n", ptable);
    if (!ptable)
        return VERR_INVALID_PARAMETER;
    LOG2("QuilHGCMSvcLoad: ptable->cbSize = %d, ptable->u32Version = 0x%08X\n", ptable->cbSize, ptable->u32Version);
    if (ptable->cbSize != sizeof(QUILHGCMSVCFNTABLE) || ptable->u32Version != QUIL_HGCM_SVC_VERSION)
        return VERR_INVALID_PARAMETER;
    g_pHelpers = ptable->pHelpers;
    ptable->cbClient = sizeof(ClipboardClientData);
    ptable->pfnUnload = svcUnload;
    ptable->pfnConnect = svcConnect;
    ptable->pfnDisconnect = svcDisconnect;
    ptable->pfnCall = svcCall;
    ptable->pfnHostCall = svcHostCall;
    ptable->pfnSaveState = svcSaveState;
    ptable->pfnLoadState = svcLoadState;
    ptable->pfnRegisterExtension = svcRegisterExtension;
    ptable->pvService = nullptr;
    return svcInit();
}
