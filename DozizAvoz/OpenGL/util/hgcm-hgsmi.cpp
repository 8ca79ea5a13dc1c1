// quilhgcm's shared-memory path: when the display miniport offers command buffers, a call is a
// command record written into the connection's command buffer and submitted with the data and
// receive buffers, and the caller waits on the command buffer's event. Transport buffers are
// shared buffers themselves, so a flush from one goes to the host without a copy. Connect and
// disconnect stay with the guest driver's controls.
#include "cr_bufpool.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_net.h"
#include "hgcm-transport.h"
#include "hgsmi.h"

#include <QuilDev/HgBuf.h>
#include <hgsvc/shared-cr-opengl-svc.h>

#include <cstring>

namespace {

constexpr int kShmResultPreset = -22;
constexpr int kShmBufferOverflow = -41;
constexpr uint32_t kShmPage = 4096;
constexpr uint32_t kShmFirstBuffer = 4096;

// Sizes of the command records.
constexpr uint32_t kShmCmdRead = 24;
constexpr uint32_t kShmCmdWrite = 20;
constexpr uint32_t kShmCmdInject = 24;
constexpr uint32_t kShmCmdWriteRead = 28;

int g_fShmHgsmi = -1;   // unknown until the transport's first initialisation

uint32_t shmRoundUp(uint32_t cb)
{
    return (cb + kShmPage - 1) & ~(kShmPage - 1);
}

/** The shared buffer a kind-4 transport buffer lives in: its pointer sits in the header's
 *  length words. */
QuilUhgsmiBuffer *shmBufferOfHeader(const CRQuilHGCMBuffer *pHdr)
{
    QuilUhgsmiBuffer *pBuf;
    std::memcpy(&pBuf, &pHdr->len, sizeof(pBuf));
    return pBuf;
}
static_assert(offsetof(CRQuilHGCMBuffer, len) + sizeof(void *) <= offsetof(CRQuilHGCMBuffer, pvReserved));

/** The shared buffer of a transport buffer's header, checked and unlocked; null when the unlock
 *  failed. */
QuilUhgsmiBuffer *shmBufferFromHeader(CRQuilHGCMBuffer *pHdr)
{
    crHgcmCheck(pHdr->magic == CR_QUILHGCM_BUFFER_MAGIC, "pHdr->magic == CR_QUILHGCM_BUFFER_MAGIC");
    crHgcmCheck(pHdr->kind == CR_QUILHGCM_UHGSMI_BUFFER, "pHdr->kind == CR_QUILHGCM_UHGSMI_BUFFER");
    QuilUhgsmiBuffer *pBuf = shmBufferOfHeader(pHdr);
    return pBuf->pfnUnlock(pBuf) == 0 ? pBuf : nullptr;
}

/** A data buffer of at least cb bytes from the client's pool, else a new one; null (with the
 *  warning) when none could be made. */
QuilUhgsmiBuffer *shmBufferGet(CRQuilHgsmiClient *pClient, uint32_t cb)
{
    uint32_t const cbRounded = shmRoundUp(cb);
    auto *pBuf = static_cast<QuilUhgsmiBuffer *>(crBufferPoolPop(pClient->bufpool, cbRounded));
    if (pBuf)
        return pBuf;
    crDebug("Buffer pool %p was empty; allocating new %d byte buffer.", static_cast<void *>(pClient->bufpool),
            static_cast<int>(cbRounded));
    int const rc = pClient->pHgsmi->pfnBufferCreate(pClient->pHgsmi, cbRounded, QUILUHGSMI_SYNCHOBJECT_TYPE_NONE, 0,
                                                    &pBuf);
    if (rc)
    {
        crWarning("Failed to Create a buffer of size(%d), rc(%d)\n", static_cast<int>(cbRounded), rc);
        return nullptr;
    }
    return pBuf;
}

void shmBufferPut(CRQuilHgsmiClient *pClient, QuilUhgsmiBuffer *pBuf)
{
    crBufferPoolPush(pClient->bufpool, pBuf, pBuf->cbBuffer);
}

void shmBufferDestroyCallback(void *pv)
{
    auto *pBuf = static_cast<QuilUhgsmiBuffer *>(pv);
    pBuf->pfnDestroy(pBuf);
}

/** The command record, locked read-only; null after the warning when the lock failed. */
const uint32_t *_crQuilHGSMICmdBufferLockRo(CRQuilHgsmiClient *pClient, uint32_t cb, int *prc = nullptr)
{
    void *pv = nullptr;
    int const rc = pClient->pCmdBuffer->pfnLock(pClient->pCmdBuffer, 0, cb, QUILUHGSMI_LOCK_READONLY, &pv);
    if (prc)
        *prc = rc;
    if (rc)
    {
        crWarning("Failed to Lock the command buffer of size(%d), rc(%d)\n", static_cast<int>(cb), rc);
        return nullptr;
    }
    return static_cast<const uint32_t *>(pv);
}

/** Writes a command record into the command buffer. */
void shmCmdWrite(CRQuilHgsmiClient *pClient, const uint32_t *pau32, uint32_t cb)
{
    void *pv = nullptr;
    int rc = pClient->pCmdBuffer->pfnLock(pClient->pCmdBuffer, 0, cb, QUILUHGSMI_LOCK_DISCARD, &pv);
    if (rc)
    {
        crWarning("Failed to Lock the command buffer of size(%d), rc(%d)\n", static_cast<int>(cb), rc);
        crHgcmCheck(false, "parms");
    }
    std::memcpy(pv, pau32, cb);
    rc = pClient->pCmdBuffer->pfnUnlock(pClient->pCmdBuffer);
    if (rc)
        crWarning("Failed to Unlock the command buffer rc(%d)\n", rc);
}

/** Waits for the submitted command; only its completion ends the wait. */
void shmWait(CRQuilHgsmiClient *pClient)
{
    int const rc = QuilCrHgsmiWait(pClient->pCmdBuffer);
    crHgcmCheck(rc == 0, "rc == 0");
}

/** Submits a call that reads back (READ, WRITE_READ) and waits for it; a refused submission is
 *  fatal. */
void shmSubmitAndWait(CRQuilHgsmiClient *pClient, QuilUhgsmiBufferSubmit *paSubmit, uint32_t cSubmit)
{
    int const rcSubmit = pClient->pHgsmi->pfnBufferSubmitAsynch(pClient->pHgsmi, paSubmit, cSubmit);
    if (rcSubmit)
        crError("pfnBufferSubmitAsynch failed with %d \n", rcSubmit);
    shmWait(pClient);
}

/** Reads the result and one more word of the completed command record. */
int32_t shmCmdResult(CRQuilHgsmiClient *pClient, uint32_t cb, uint32_t iSizeWord, uint32_t *pcbSize)
{
    const uint32_t *pau32 = _crQuilHGSMICmdBufferLockRo(pClient, cb);
    crHgcmCheck(pau32 != nullptr, "parms");
    auto const rc = static_cast<int32_t>(pau32[0]);
    *pcbSize = pau32[iSizeWord];
    pClient->pCmdBuffer->pfnUnlock(pClient->pCmdBuffer);
    return rc;
}

/** The receive buffer is unlocked before the host writes it again. */
void shmRecvBufferRelease(CRQuilHgsmiClient *pClient)
{
    if (pClient->pvHGBuffer)
    {
        int const rc = pClient->pHGBuffer->pfnUnlock(pClient->pHGBuffer);
        crHgcmCheck(rc == 0, "pRecvBuffer");
        pClient->pvHGBuffer = nullptr;
    }
}

/** Received data of cb bytes become the connection's pending message. */
void shmRecvBufferTake(CRQuilHgsmiClient *pClient, CRConnection *conn, uint32_t cb)
{
    crHgcmCheck(!pClient->pvHGBuffer, "!pClient->pvHGBuffer");
    void *pvData = nullptr;
    pClient->pHGBuffer->pfnLock(pClient->pHGBuffer, 0, cb, 0, &pvData);
    crHgcmCheck(pvData != nullptr, "pvData");
    pClient->pvHGBuffer = pvData;
    conn->pBuffer = static_cast<uint8_t *>(pvData);
    conn->cbBuffer = cb;
}

// The two calls hold the connection's busy flag while they use its command and receive buffers.
void _crQuilHGSMIWriteExact(CRQuilHgsmiClient *pClient, CRConnection *conn, QuilUhgsmiBuffer *pBuf, uint32_t offStart,
                            uint32_t len)
{
    CrHgcmBusy busy(conn);
    bool const fInject = conn->u32InjectClientID != 0;
    if (fInject)
    {
        uint32_t const au32[6] = { static_cast<uint32_t>(kShmResultPreset), conn->u32HgcmClientID,
                                   SHCRGL_GUEST_FN_INJECT, 0, conn->u32InjectClientID, 1 };
        shmCmdWrite(pClient, au32, kShmCmdInject);
    }
    else
    {
        uint32_t const au32[5] = { static_cast<uint32_t>(kShmResultPreset), conn->u32HgcmClientID,
                                   SHCRGL_GUEST_FN_WRITE, 0, 1 };
        shmCmdWrite(pClient, au32, kShmCmdWrite);
    }
    QuilUhgsmiBufferSubmit aSubmit[2] = {
        { pClient->pCmdBuffer, 0, fInject ? kShmCmdInject : kShmCmdWrite, QUILUHGSMI_SUBMIT_HOSTONLY },
        { pBuf, offStart, len, QUILUHGSMI_SUBMIT_READONLY },
    };
    int const rcSubmit = pClient->pHgsmi->pfnBufferSubmitAsynch(pClient->pHgsmi, aSubmit, 2);
    if (rcSubmit)
    {
        if (fInject)
            crError("pfnBufferSubmitAsynch failed with %d \n", rcSubmit);
        crError("Failed to submit CrHhgsmi buffer");
    }
    shmWait(pClient);

    int rc = 0;
    const uint32_t *pau32 = _crQuilHGSMICmdBufferLockRo(pClient, 16, &rc);
    if (pau32)
    {
        rc = static_cast<int32_t>(pau32[0]);
        pClient->pCmdBuffer->pfnUnlock(pClient->pCmdBuffer);
    }
    if (rc < 0)
        crWarning("SHCRGL_GUEST_FN_WRITE failed with %x %x\n", rcSubmit, rc);
}

void _crQuilHGSMIWriteReadExact(CRQuilHgsmiClient *pClient, CRConnection *conn, const void *pvData,
                                QuilUhgsmiBuffer *pBuf, uint32_t offStart, uint32_t len, bool fFromBuffer)
{
    crHgcmCheck(!conn->pBuffer, "!conn->pBuffer");
    if (!fFromBuffer)
    {
        // Caller memory goes through a staging buffer; without one, through the driver's call.
        pBuf = shmBufferGet(pClient, len);
        if (!pBuf)
        {
            crQuilHGCMWriteReadExact(conn, pvData, len, false);
            return;
        }
        crHgcmCheck(!offStart, "!offBuffer");
        void *pvStage = nullptr;
        if (pBuf->pfnLock(pBuf, 0, len, QUILUHGSMI_LOCK_WRITEONLY | QUILUHGSMI_LOCK_DISCARD, &pvStage))
        {
            shmBufferPut(pClient, pBuf);
            crQuilHGCMWriteReadExact(conn, pvData, len, false);
            return;
        }
        std::memcpy(pvStage, pvData, len);
        int const rc = pBuf->pfnUnlock(pBuf);
        crHgcmCheck(rc == 0, "RT_SUCCESS(rc)");
    }

    CrHgcmBusy busy(conn);
    uint32_t const au32[7] = { static_cast<uint32_t>(kShmResultPreset), conn->u32HgcmClientID,
                               SHCRGL_GUEST_FN_WRITE_READ, 0, 1, 2, 0 };
    shmCmdWrite(pClient, au32, kShmCmdWriteRead);
    shmRecvBufferRelease(pClient);
    crHgcmCheck(pClient->pHGBuffer != nullptr, "pRecvBuffer");
    QuilUhgsmiBufferSubmit aSubmit[3] = {
        { pClient->pCmdBuffer, 0, kShmCmdWriteRead, QUILUHGSMI_SUBMIT_HOSTONLY },
        { pBuf, offStart, len, QUILUHGSMI_SUBMIT_READONLY },
        { pClient->pHGBuffer, 0, pClient->pHGBuffer->cbBuffer, 0 },
    };
    shmSubmitAndWait(pClient, aSubmit, 3);
    uint32_t cbWriteback = 0;
    int32_t const rcHost = shmCmdResult(pClient, kShmCmdWriteRead, 6, &cbWriteback);

    if (rcHost == kShmBufferOverflow)
    {
        crHgcmCheck(!pClient->pvHGBuffer, "!pClient->pvHGBuffer");
        crHgcmCheck(cbWriteback > pClient->pHGBuffer->cbBuffer, "cbWriteback>pClient->pHGBuffer->cbBuffer");
        crDebug("Reallocating host buffer from %d to %d bytes", static_cast<int>(pClient->pHGBuffer->cbBuffer),
                static_cast<int>(cbWriteback));
        QuilUhgsmiBuffer *pNew = nullptr;
        int rc = pClient->pHgsmi->pfnBufferCreate(pClient->pHgsmi, shmRoundUp(cbWriteback),
                                                  QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT, 0, &pNew);
        crHgcmCheck(rc == 0, "RT_SUCCESS(rc)");
        rc = pClient->pHGBuffer->pfnDestroy(pClient->pHGBuffer);
        crHgcmCheck(rc == 0, "RT_SUCCESS(rc)");
        pClient->pHGBuffer = pNew;
        _crQuilHGSMIPollHost(pClient, conn);
        if (conn->cbBuffer)
            crQuilHGCMReceiveMessage(conn);
    }
    else if (rcHost < 0)
        crWarning("SHCRGL_GUEST_FN_WRITE_READ (%i) failed with %x \n", len, rcHost);
    else if (cbWriteback)
    {
        shmRecvBufferTake(pClient, conn, cbWriteback);
        crQuilHGCMReceiveMessage(conn);
    }

    if (!fFromBuffer)
        shmBufferPut(pClient, pBuf);
}

/** Operations this path does not offer. */
void shmNoSendExact(CRConnection *, const void *, uint32_t)
{
    crHgcmCheck(false, "0");
}
void shmNoRecv(CRConnection *, void *, uint32_t)
{
    crHgcmCheck(false, "0");
}
void shmNoReceiveMessage(CRConnection *)
{
    crHgcmCheck(false, "0");
}
void shmNoReclaim(CRConnection *, CRMessage *)
{
    crHgcmCheck(false, "0");
}
void shmNoHandleMessage(CRConnection *, CRMessage *, uint32_t)
{
    crHgcmCheck(false, "0");
}
void shmNoAccept(CRConnection *, const char *, unsigned short)
{
    crHgcmCheck(false, "0");
}

} // namespace

int crQuilHGCMCheckHGSMI(void)
{
    if (g_fShmHgsmi < 0)
    {
        g_fShmHgsmi = QuilCrHgsmiInit() == 0 ? 1 : 0;
        crDebug("CrHgsmi is %s", g_fShmHgsmi ? "ENABLED" : "DISABLED");
    }
    return g_fShmHgsmi;
}

CRQuilHgsmiClient *_crQuilHGSMIClientGet(CRConnection *conn)
{
    CRQuilHgsmiClient *pClient = &conn->HgsmiClient;
    if (!pClient->pHgsmi)
    {
        QuilUhgsmi *pHgsmi = QuilCrHgsmiCreate();
        crHgcmCheck(pHgsmi != nullptr, "pHgsmi");
        int rc = pHgsmi->pfnBufferCreate(pHgsmi, kShmFirstBuffer, QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT, 0,
                                         &pClient->pCmdBuffer);
        if (!rc)
        {
            rc = pHgsmi->pfnBufferCreate(pHgsmi, kShmFirstBuffer, QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT, 0,
                                         &pClient->pHGBuffer);
            if (rc)
            {
                pClient->pCmdBuffer->pfnDestroy(pClient->pCmdBuffer);
                pClient->pCmdBuffer = nullptr;
            }
        }
        if (rc)
        {
            // Each step then takes the driver's path.
            QuilCrHgsmiDestroy(pHgsmi);
            return nullptr;
        }
        pClient->pvHGBuffer = nullptr;
        pClient->bufpool = crBufferPoolInit(16);
        pClient->pHgsmi = pHgsmi;
    }
    crHgcmCheck(conn->HgsmiClient.pHgsmi != nullptr, "conn->HgsmiClient.pHgsmi");
    return pClient;
}

void _crQuilHGSMIPollHost(CRQuilHgsmiClient *pClient, CRConnection *conn)
{
    crHgcmCheck(!conn->pBuffer, "!conn->pBuffer");
    shmRecvBufferRelease(pClient);
    crHgcmCheck(pClient->pHGBuffer != nullptr, "pRecvBuffer");
    uint32_t const au32[6] = { static_cast<uint32_t>(kShmResultPreset), conn->u32HgcmClientID, SHCRGL_GUEST_FN_READ,
                               0, 1, 0 };
    shmCmdWrite(pClient, au32, kShmCmdRead);
    QuilUhgsmiBufferSubmit aSubmit[2] = {
        { pClient->pCmdBuffer, 0, kShmCmdRead, QUILUHGSMI_SUBMIT_HOSTONLY },
        { pClient->pHGBuffer, 0, pClient->pHGBuffer->cbBuffer, QUILUHGSMI_SUBMIT_WRITEONLY },
    };
    shmSubmitAndWait(pClient, aSubmit, 2);
    uint32_t cb = 0;
    int32_t const rcHost = shmCmdResult(pClient, kShmCmdRead, 5, &cb);
    if (rcHost < 0)
        cb = 0;
    if (cb)
        shmRecvBufferTake(pClient, conn, cb);
}

void *crQuilHGSMIAlloc(CRConnection *conn)
{
    CRQuilHgsmiClient *pClient = _crQuilHGSMIClientGet(conn);
    if (!pClient)
        return crQuilHGCMAlloc(conn);
    uint32_t const cb = conn->buffer_size + static_cast<uint32_t>(sizeof(CRQuilHGCMBuffer));
    QuilUhgsmiBuffer *pBuf = shmBufferGet(pClient, cb);
    crHgcmCheck(pBuf != nullptr, "buf");
    pBuf->pvUserData = pClient;
    void *pvBuf = nullptr;
    int const rc = pBuf->pfnLock(pBuf, 0, cb, QUILUHGSMI_LOCK_DISCARD, &pvBuf);
    if (rc)
    {
        crWarning("Failed to Lock the buffer, rc(%d)\n", rc);
        crHgcmCheck(false, "pvBuf");
    }
    auto *pHdr = static_cast<CRQuilHGCMBuffer *>(pvBuf);
    *pHdr = CRQuilHGCMBuffer{ CR_QUILHGCM_BUFFER_MAGIC, CR_QUILHGCM_UHGSMI_BUFFER, 0, 0, nullptr };
    std::memcpy(&pHdr->len, &pBuf, sizeof(pBuf));
    return pHdr + 1;
}

void crQuilHGSMIFree(CRConnection *conn, void *buf)
{
    CRQuilHGCMBuffer *pHdr = crQuilHGCMHeader(buf);
    crHgcmCheck(pHdr->magic == CR_QUILHGCM_BUFFER_MAGIC, "hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC");
    if (pHdr->kind != CR_QUILHGCM_UHGSMI_BUFFER)
    {
        crQuilHGCMFree(conn, buf);
        return;
    }
    QuilUhgsmiBuffer *pBuf = shmBufferOfHeader(pHdr);
    shmBufferFromHeader(pHdr);
    shmBufferPut(static_cast<CRQuilHgsmiClient *>(pBuf->pvUserData), pBuf);
}

void crQuilHGSMISend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    if (bufp)
    {
        CRQuilHGCMBuffer *pHdr = crQuilHGCMHeader(*bufp);
        crHgcmCheck(pHdr->magic == CR_QUILHGCM_BUFFER_MAGIC, "hgcm_buffer->magic == CR_QUILHGCM_BUFFER_MAGIC");
        if (pHdr->kind != CR_QUILHGCM_UHGSMI_BUFFER)
        {
            crQuilHGCMSend(conn, bufp, start, len);
            return;
        }
        QuilUhgsmiBuffer *pBuf = shmBufferFromHeader(pHdr);
        crHgcmCheck(pBuf != nullptr, "pBuf");
        auto *pClient = static_cast<CRQuilHgsmiClient *>(pBuf->pvUserData);
        if (pClient != &conn->HgsmiClient)
            crError("HGSMI client mismatch");
        auto const offStart = static_cast<uint32_t>(static_cast<const uint8_t *>(start) - static_cast<uint8_t *>(*bufp)
                                                    + sizeof(CRQuilHGCMBuffer));
        if (conn->u32InjectClientID)
            _crQuilHGSMIWriteExact(pClient, conn, pBuf, offStart, len);
        else
            _crQuilHGSMIWriteReadExact(pClient, conn, nullptr, pBuf, offStart, len, true);
        shmBufferPut(pClient, pBuf);
        *bufp = nullptr;
        return;
    }

    CRQuilHgsmiClient *pClient = _crQuilHGSMIClientGet(conn);
    if (!pClient)
    {
        crQuilHGCMSend(conn, nullptr, start, len);
        return;
    }
    crHgcmCheck(!conn->u32InjectClientID, "!conn->u32InjectClientID");
    crDebug("SHCRGL: sending userbuf with %d bytes\n", len);
    _crQuilHGSMIWriteReadExact(pClient, conn, start, nullptr, 0, len, false);
}

void crQuilHGSMIDisconnect(CRConnection *conn)
{
    CRQuilHgsmiClient *pClient = &conn->HgsmiClient;
    if (pClient->pHgsmi)
    {
        crBufferPoolCallbackFree(pClient->bufpool, shmBufferDestroyCallback);
        crFree(pClient->bufpool);
        pClient->bufpool = nullptr;
        pClient->pHGBuffer->pfnDestroy(pClient->pHGBuffer);
        pClient->pCmdBuffer->pfnDestroy(pClient->pCmdBuffer);
        pClient->pHGBuffer = pClient->pCmdBuffer = nullptr;
        pClient->pvHGBuffer = nullptr;
        QuilUhgsmi *pHgsmi = pClient->pHgsmi;
        pClient->pHgsmi = nullptr;
        crHgcmCheck(pHgsmi != nullptr, "pHgsmi");
        QuilCrHgsmiDestroy(pHgsmi);
    }
    crQuilHGCMDoDisconnect(conn);
}

void crQuilHGSMIConnection(CRConnection *conn)
{
    conn->Alloc = crQuilHGSMIAlloc;
    conn->Free = crQuilHGSMIFree;
    conn->Send = crQuilHGSMISend;
    conn->Barf = nullptr;
    conn->SendExact = shmNoSendExact;
    conn->Recv = shmNoRecv;
    conn->ReceiveMessage = shmNoReceiveMessage;
    conn->ReclaimBuffer = shmNoReclaim;
    conn->HandleMessage = shmNoHandleMessage;
    conn->Accept = shmNoAccept;
    conn->Connect = crQuilHGCMDoConnect;
    conn->Disconnect = crQuilHGSMIDisconnect;
}
