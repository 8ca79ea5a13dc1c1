// The host-guest control codes: connect and disconnect with the session's client table, calls
// in both parameter forms, untimed and timed, and the clipboard's own client.
#include "QuilGuestInternal.h"

#include <QuilDev/HGCM.h>

#include <qugl/QuglHGCM.h>

#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

namespace {

/** A slot whose client is being disconnected. */
constexpr uint32_t kQuilGuestSlotBusy = UINT32_MAX;
/** The largest parameter count the dispatcher looks at. */
constexpr uint32_t kcQuilGuestMaxCallParms = 4096;
/** Where the driver reaches the clipboard. */
constexpr char kszQuilGuestClipboardService[] = "QuilSharedClipboard";

uint32_t g_cQuilGuestLogTooManyClients;
uint32_t g_cQuilGuestLogBadDisconnect;
uint32_t g_cQuilGuestLogBadCallHandle;
uint32_t g_cQuilGuestLogCallFailed;
/** Invalid-handle messages start at this occurrence. */
constexpr uint32_t kQuilGuestLogBadHandleFirst = 34;

/** The slot holding the id in the session's table, or -1 (session spinlock held). */
int quilGuestFindClientLocked(const QUILGUESTSESSION *pSession, uint32_t u32ClientId) noexcept
{
    for (unsigned i = 0; i < QUILGUEST_MAX_SESSION_CLIENTS; i++)
        if (pSession->aHGCMClientIds[i] == u32ClientId)
            return int(i);
    return -1;
}

bool quilGuestSessionHasClient(QUILGUESTDEVEXT *pDevExt, const QUILGUESTSESSION *pSession, uint32_t u32ClientId) noexcept
{
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->SessionSpinlock, &tmp);
    bool const fFound = quilGuestFindClientLocked(pSession, u32ClientId) >= 0;
    RTSpinlockReleaseNoInts(pDevExt->SessionSpinlock, &tmp);
    return fFound;
}

/** Disconnects a client, waiting without limit; the transport's status, the result in *prcResult. */
int quilGuestDisconnectClient(QUILGUESTDEVEXT *pDevExt, uint32_t u32ClientId, int32_t *prcResult) noexcept
{
    QuilGuestHGCMDisconnectInfo info{};
    info.result = VERR_WRONG_ORDER;
    info.u32ClientID = u32ClientId;
    int rc = QuglR0HGCMInternalDisconnect(&info, QuilGuestHGCMAsyncWaitCallback, pDevExt, UINT32_MAX);
    if (prcResult)
        *prcResult = info.result;
    return rc;
}

} // namespace

int quilGuestIOCtlHGCMConnect(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvInfo,
                              size_t *pcbDataReturned) noexcept
{
    auto *pInfo = static_cast<QuilGuestHGCMConnectInfo *>(pvInfo);
    int rc = QuglR0HGCMInternalConnect(pInfo, QuilGuestHGCMAsyncWaitCallback, pDevExt, UINT32_MAX);
    if (RT_FAILURE(rc))
        return rc;
    if (RT_SUCCESS(pInfo->result))
    {
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquireNoInts(pDevExt->SessionSpinlock, &tmp);
        int const iSlot = quilGuestFindClientLocked(pSession, 0);
        if (iSlot >= 0)
            pSession->aHGCMClientIds[iSlot] = pInfo->u32ClientID;
        RTSpinlockReleaseNoInts(pDevExt->SessionSpinlock, &tmp);
        if (iSlot < 0)
        {
            quilGuestLogRelCounted(&g_cQuilGuestLogTooManyClients, 1, QUILGUEST_LOG_MAX,
                                   "QuilGuestCommonIOCtl: HGCM_CONNECT: too many HGCMConnect calls for one session!\n");
            quilGuestDisconnectClient(pDevExt, pInfo->u32ClientID, nullptr);
            return VERR_TOO_MANY_OPEN_FILES;
        }
    }
    *pcbDataReturned = sizeof(*pInfo);
    return rc;
}

int quilGuestIOCtlHGCMDisconnect(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvInfo,
                                 size_t *pcbDataReturned) noexcept
{
    auto *pInfo = static_cast<QuilGuestHGCMDisconnectInfo *>(pvInfo);
    uint32_t const u32ClientId = pInfo->u32ClientID;
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->SessionSpinlock, &tmp);
    int const iSlot = quilGuestFindClientLocked(pSession, u32ClientId);
    if (iSlot >= 0)
        pSession->aHGCMClientIds[iSlot] = kQuilGuestSlotBusy;
    RTSpinlockReleaseNoInts(pDevExt->SessionSpinlock, &tmp);
    if (iSlot < 0)
    {
        quilGuestLogRelCounted(&g_cQuilGuestLogBadDisconnect, kQuilGuestLogBadHandleFirst, UINT32_MAX,
                               "QuilGuestCommonIOCtl: HGCM_DISCONNECT: u32Client=%RX32\n", u32ClientId);
        return VERR_INVALID_HANDLE;
    }

    int rc = QuglR0HGCMInternalDisconnect(pInfo, QuilGuestHGCMAsyncWaitCallback, pDevExt, UINT32_MAX);

    RTSpinlockAcquireNoInts(pDevExt->SessionSpinlock, &tmp);
    if (pSession->aHGCMClientIds[iSlot] == kQuilGuestSlotBusy)
        pSession->aHGCMClientIds[iSlot] = RT_SUCCESS(rc) && RT_SUCCESS(pInfo->result) ? 0 : u32ClientId;
    RTSpinlockReleaseNoInts(pDevExt->SessionSpinlock, &tmp);
    if (RT_SUCCESS(rc))
        *pcbDataReturned = sizeof(*pInfo);
    return rc;
}

int quilGuestIOCtlHGCMCall(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData, size_t cbData,
                           bool fTimed, bool f32, size_t *pcbDataReturned) noexcept
{
    size_t const cbPrefix = fTimed ? offsetof(QuilGuestHGCMCallInfoTimed, info) : 0;
    auto *pInfo = reinterpret_cast<QuilGuestHGCMCallInfo *>(static_cast<uint8_t *>(pvData) + cbPrefix);
    uint32_t const cParms = pInfo->cParms;
    if (cParms > kcQuilGuestMaxCallParms)
    {
        quilGuestLogRel("QuilGuestCommonIOCtl: HGCM_CALL: cParm=%RX32 is not sane\n", cParms);
        return VERR_INVALID_PARAMETER;
    }
    size_t const cbParm = f32 ? sizeof(HGCMFunctionParameter32) : sizeof(HGCMFunctionParameter);
    size_t const cbActual = cbPrefix + sizeof(QuilGuestHGCMCallInfo) + cParms * cbParm;
    if (cbData < cbActual)
    {
        quilGuestLogRel("QuilGuestCommonIOCtl: HGCM_CALL: cbData=%#zx (%zu) required size is %#zx (%zu)\n", cbData,
                        cbData, cbActual, cbActual);
        return VERR_INVALID_PARAMETER;
    }
    if (!quilGuestSessionHasClient(pDevExt, pSession, pInfo->u32ClientID))
    {
        quilGuestLogRelCounted(&g_cQuilGuestLogBadCallHandle, kQuilGuestLogBadHandleFirst, UINT32_MAX,
                               "QuilGuestCommonIOCtl: HGCM_CALL: Invalid handle. u32Client=%RX32\n", pInfo->u32ClientID);
        return VERR_INVALID_HANDLE;
    }

    bool const fUser = quilGuestIsUserSession(pSession);
    uint32_t u32Timeout = UINT32_MAX;
    bool fInterruptible = fUser;
    if (fTimed)
    {
        auto const *pTimed = static_cast<const QuilGuestHGCMCallInfoTimed *>(pvData);
        u32Timeout = pTimed->u32Timeout;
        fInterruptible = fInterruptible || pTimed->fInterruptible;
    }
    QuilGuestAsyncWaitCallback const pfnWait =
        fInterruptible ? QuilGuestHGCMAsyncWaitCallbackInterruptible : QuilGuestHGCMAsyncWaitCallback;
    uint32_t const fFlags = fUser ? 0 : QUGLR0_HGCMCALL_F_KERNEL;
    uint32_t const cbInfo = uint32_t(cbData - cbPrefix);
    int rc = f32 ? QuglR0HGCMInternalCall32(pInfo, cbInfo, fFlags, pfnWait, pDevExt, u32Timeout)
                 : QuglR0HGCMInternalCall(pInfo, cbInfo, fFlags, pfnWait, pDevExt, u32Timeout);
    if (RT_SUCCESS(rc))
        *pcbDataReturned = cbActual;
    else if (rc != VERR_INTERRUPTED && rc != VERR_TIMEOUT)
        quilGuestLogRelCounted(&g_cQuilGuestLogCallFailed, 1, QUILGUEST_LOG_MAX,
                               "QuilGuestCommonIOCtl: HGCM_CALL: %s Failed. rc=%Rrc.\n", f32 ? "32" : "64", rc);
    return rc;
}

int quilGuestIOCtlClipboardConnect(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, uint32_t *pu32ClientId,
                                   size_t *pcbDataReturned) noexcept
{
    if (pDevExt->u32ClipboardClientId)
    {
        // The client belongs to the session that connected it: another one may not cut it off.
        if (pDevExt->pClipboardOwner && pDevExt->pClipboardOwner != pSession)
        {
            quilGuestLogRel("QuilGuestCommonIOCtl: CLIPBOARD_CONNECT: the client belongs to another session\n");
            return VERR_PERMISSION_DENIED;
        }
        int32_t rcResult = VERR_WRONG_ORDER;
        int rc = quilGuestDisconnectClient(pDevExt, pDevExt->u32ClipboardClientId, &rcResult);
        if (RT_FAILURE(rc))
        {
            quilGuestLogRel("QuilGuestCommonIOCtl: CLIPBOARD_CONNECT: failed to disconnect old client. QuglHGCMDisconnect -> rc=%Rrc\n",
                            rc);
            return rc;
        }
        if (RT_FAILURE(rcResult))
            return rcResult;
        pDevExt->u32ClipboardClientId = 0;
        pDevExt->pClipboardOwner = nullptr;
    }

    QuilGuestHGCMConnectInfo info{};
    info.result = VERR_WRONG_ORDER;
    info.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    RTStrCopy(info.loc.szName, sizeof(info.loc.szName), kszQuilGuestClipboardService);
    int rc = QuglR0HGCMInternalConnect(&info, QuilGuestHGCMAsyncWaitCallback, pDevExt, UINT32_MAX);
    if (RT_SUCCESS(rc) && RT_SUCCESS(info.result))
    {
        pDevExt->u32ClipboardClientId = info.u32ClientID;
        pDevExt->pClipboardOwner = pSession;
        *pu32ClientId = info.u32ClientID;
        *pcbDataReturned = sizeof(*pu32ClientId);
        return VINF_SUCCESS;
    }
    if (RT_SUCCESS(rc))
        rc = info.result;
    quilGuestLogRel("QuilGuestCommonIOCtl: CLIPBOARD_CONNECT: QuglHGCMConnected -> rc=%Rrc\n", rc);
    return rc;
}

void quilGuestSessionDisconnectAll(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept
{
    for (unsigned i = 0; i < QUILGUEST_MAX_SESSION_CLIENTS; i++)
    {
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquireNoInts(pDevExt->SessionSpinlock, &tmp);
        uint32_t const u32ClientId = pSession->aHGCMClientIds[i];
        pSession->aHGCMClientIds[i] = 0;
        RTSpinlockReleaseNoInts(pDevExt->SessionSpinlock, &tmp);
        if (u32ClientId && u32ClientId != kQuilGuestSlotBusy)
            quilGuestDisconnectClient(pDevExt, u32ClientId, nullptr);
    }
    if (pDevExt->pClipboardOwner == pSession)
    {
        uint32_t const u32ClientId = pDevExt->u32ClipboardClientId;
        pDevExt->u32ClipboardClientId = 0;
        pDevExt->pClipboardOwner = nullptr;
        if (u32ClientId)
            quilGuestDisconnectClient(pDevExt, u32ClientId, nullptr);
    }
}
