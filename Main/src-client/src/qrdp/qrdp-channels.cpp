// The channels a remote client can take: the shared clipboard (an extension of the host's
// clipboard service while at least one client holds it), audio input (one owner at a time),
// and the remote USB registry with its "remote usb" polling thread.
#include "qrdp-internal.h"

#include <client/audio-sniffer.h>
#include <client/console.h>

#include "../console-log.h"

#include <hgcm/hgcm.h>

#include <vmm/pdmifs.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/thread.h>

#include <cstring>

namespace {

/** For tests: the backend every client has (null: none), and how many devices hold it. */
std::atomic<void *> g_pvQrdpUsbBackendForTests{nullptr};
std::atomic<int> g_cQrdpUsbBackendRefsForTests{0};

// Looked up anew on each call and not kept, since a link of the chain may be missing at one time
// and present at another. Null means there is no audio input for now.
PDMIAUDIOSNIFFERPORT *snifferPort(ConsoleQRDPServer *pThis)
{
    Console *pConsole = pThis->console();
    AudioSniffer *pSniffer = pConsole ? pConsole->getAudioSniffer() : nullptr;
    return pSniffer ? pSniffer->getAudioSnifferPort() : nullptr;
}

} // namespace

// State shared between the polling thread and the methods that start and stop it. fRunning is
// atomic because one side clears it while the other reads it; hEvent cuts the wait between two
// polls short.
struct ConsoleQRDPServer::RemoteUSBThread
{
    RTTHREAD hThread = NIL_RTTHREAD;
    RTSEMEVENT hEvent = NIL_RTSEMEVENT;
    std::atomic<bool> fRunning{false};
};

struct QRDPChannels
{
    // Carries out what the clipboard service asks of the remote clients. Without a server or a
    // ClipboardRequest entry point a request is dropped and still succeeds, so the service does
    // not take it for an error.
    static int clipboardExtension(ConsoleQRDPServer *pThis, uint32_t u32Function, QRDPClipboardExtParms *pParms)
    {
        QRDEENTRYPOINTS const &entries = qrdpModule().entries;
        // Copied once, so that the check and the call use the same handle.
        HQRDESERVER const hServer = pThis->mhServer;
        switch (u32Function)
        {
            case 0:
                // The service leaves the function through which clipboard() later passes on what
                // clients send.
                pThis->mpfnClipboardCallback = pParms->u.pfnCallback;
                return VINF_SUCCESS;
            case 1:
                if (hServer && entries.ClipboardRequest)
                    entries.ClipboardRequest(hServer, QRDE_CLIPBOARD_REQUEST_ANNOUNCE, pParms->u32Format, nullptr, 0,
                                             nullptr);
                return VINF_SUCCESS;
            case 2:
                // cbData goes in as the size of the buffer and, through its address, takes back
                // the size from the module.
                if (hServer && entries.ClipboardRequest)
                    entries.ClipboardRequest(hServer, QRDE_CLIPBOARD_REQUEST_READ, pParms->u32Format, pParms->u.pvData,
                                             pParms->cbData, &pParms->cbData);
                return VINF_SUCCESS;
            case 3:
                if (hServer && entries.ClipboardRequest)
                    entries.ClipboardRequest(hServer, QRDE_CLIPBOARD_REQUEST_WRITE, pParms->u32Format,
                                             pParms->u.pvData, pParms->cbData, nullptr);
                return VINF_SUCCESS;
            default:
                return VERR_NOT_SUPPORTED;
        }
    }

    static int clipboard(ConsoleQRDPServer *pThis, uint32_t u32Function, uint32_t u32Format, const void *pvData,
                         uint32_t cbData)
    {
        // A client may announce formats or ask for data; other functions are refused before they
        // reach the service.
        if (u32Function != QRDE_CLIPBOARD_FUNCTION_FORMAT_ANNOUNCE && u32Function != QRDE_CLIPBOARD_FUNCTION_DATA_READ)
            return VERR_NOT_SUPPORTED;
        // Copied to a local, because ClipboardDetach can clear the member between the check and
        // the call. Null means the service has not registered a callback, and the event is
        // dropped.
        auto const pfnCallback = pThis->mpfnClipboardCallback;
        if (!pfnCallback)
            return VINF_SUCCESS;
        // The service's function numbers are one above the module's.
        return pfnCallback(u32Function + 1, u32Format, const_cast<void *>(pvData), cbData);
    }

    static void audioInputIntercept(ConsoleQRDPServer *pThis, uint32_t u32ClientId, void **ppvIntercept)
    {
        // 0 means that nobody owns audio input. The exchange makes check and claim one step, so of
        // two clients that ask at once one gets it. A second request from the owner also returns
        // here and leaves *ppvIntercept alone.
        uint32_t u32Expected = 0;
        if (!pThis->mu32AudioInputClientId.compare_exchange_strong(u32Expected, u32ClientId))
            return; // another client owns audio input
        if (PDMIAUDIOSNIFFERPORT *pPort = snifferPort(pThis))
        {
            pPort->pfnAudioInputIntercept(pPort, true);
            if (ppvIntercept)
                *ppvIntercept = pThis;
        }
        else
            pThis->mu32AudioInputClientId = 0;
    }

    static void audioInputRelease(ConsoleQRDPServer *pThis, uint32_t u32ClientId)
    {
        uint32_t u32Expected = u32ClientId;
        // Ownership goes only if this client holds it: with owner 5, the disconnect of client 7
        // changes nothing. Id 0 is excluded because it would match the free state and switch off
        // an interception nobody owns.
        if (u32ClientId && pThis->mu32AudioInputClientId.compare_exchange_strong(u32Expected, 0))
            if (PDMIAUDIOSNIFFERPORT *pPort = snifferPort(pThis))
                pPort->pfnAudioInputIntercept(pPort, false);
    }

    static void audioIn(ConsoleQRDPServer *pThis, void *pvCtx, uint32_t u32Event, const void *pvData, uint32_t cbData)
    {
        PDMIAUDIOSNIFFERPORT *pPort = snifferPort(pThis);
        if (!pPort)
            return;
        switch (u32Event)
        {
            case QRDE_AUDIOIN_BEGIN:
            {
                // The format is one packed uint32_t, so a shorter block is dropped before it is
                // copied.
                if (cbData < sizeof(uint32_t))
                    return;
                uint32_t u32Format = 0;
                std::memcpy(&u32Format, pvData, sizeof(u32Format));
                pPort->pfnAudioInputEventBegin(pPort, pvCtx, int(qrdeAudioInRate(u32Format)),
                                               int(qrdeAudioInChannels(u32Format)), int(qrdeAudioInBits(u32Format)),
                                               qrdeAudioInUnsigned(u32Format));
                return;
            }
            case QRDE_AUDIOIN_DATA:
                pPort->pfnAudioInputEventData(pPort, pvCtx, pvData, cbData);
                return;
            case QRDE_AUDIOIN_END:
                pPort->pfnAudioInputEventEnd(pPort, pvCtx);
                return;
            default:
                return;
        }
    }

    static int remoteUSBThread(RTTHREAD hThreadSelf, void *pvUser)
    {
        auto *pThis = static_cast<ConsoleQRDPServer *>(pvUser);
        // Kept in a local, because remoteUSBThreadStop clears mpUSBThread while this loop still
        // runs.
        ConsoleQRDPServer::RemoteUSBThread *pThread = pThis->mpUSBThread;
        // Set before the signal that remoteUSBThreadStart waits for. Set later, it could overwrite
        // the false of a quick stop, and the loop would not end.
        pThread->fRunning = true;
        RTThreadUserSignal(hThreadSelf);
        while (pThread->fRunning)
        {
            RemoteUSBBackend *pBackend = nullptr;
            // usbBackendNext returns each backend with a reference and gives back the previous
            // one, so a backend cannot vanish during poll(). The walk has to run until null, or
            // the last reference would stay held.
            while ((pBackend = pThis->usbBackendNext(pBackend)) != nullptr)
                pBackend->poll();
            // Polls are at most about two seconds apart; a signal starts the next one at once or,
            // after a stop, ends the loop.
            RTSemEventWait(pThread->hEvent, 2000);
        }
        return VINF_SUCCESS;
    }
};

int qrdpUSBCallback(void *, void *pvIntercept, uint32_t, uint8_t u8Code, const void *pvRet, uint32_t cbRet)
{
    // pvIntercept is the backend that USBBackendAttach stored in *ppvIntercept.
    auto *pBackend = static_cast<RemoteUSBBackend *>(pvIntercept);
    return pBackend ? pBackend->reply(u8Code, pvRet, cbRet) : VERR_INVALID_PARAMETER;
}

int qrdpClipboardCallback(void *pvCallback, uint32_t, uint32_t u32Function, uint32_t u32Format, const void *pvData,
                          uint32_t cbData)
{
    return QRDPChannels::clipboard(static_cast<ConsoleQRDPServer *>(pvCallback), u32Function, u32Format, pvData,
                                   cbData);
}

void qrdpAudioInCallback(void *pvCallback, void *pvCtx, uint32_t, uint32_t u32Event, const void *pvData,
                         uint32_t cbData)
{
    QRDPChannels::audioIn(static_cast<ConsoleQRDPServer *>(pvCallback), pvCtx, u32Event, pvData, cbData);
}

void qrdpAudioInputIntercept(ConsoleQRDPServer *pThis, uint32_t u32ClientId, void **ppvIntercept)
{
    QRDPChannels::audioInputIntercept(pThis, u32ClientId, ppvIntercept);
}

void qrdpAudioInputRelease(ConsoleQRDPServer *pThis, uint32_t u32ClientId)
{
    QRDPChannels::audioInputRelease(pThis, u32ClientId);
}

int qrdeClipboardServiceExtension(void *pvExtension, uint32_t u32Function, void *pvParms, uint32_t cbParms)
{
    // The block is checked before the cast, since clipboardExtension reads and writes its fields.
    // A larger block is accepted.
    if (!pvParms || cbParms < sizeof(QRDPClipboardExtParms))
        return VERR_INVALID_PARAMETER;
    return QRDPChannels::clipboardExtension(static_cast<ConsoleQRDPServer *>(pvExtension), u32Function,
                                            static_cast<QRDPClipboardExtParms *>(pvParms));
}

void ConsoleQRDPServer::ClipboardAttach(uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = qrdpTestSeam())
        return pSeam->createClipboardChannel(u32ClientId);
    std::lock_guard<std::mutex> guard(mLock);
    // The first client registers the extension and later ones share it. If that fails the count
    // stays 0, so the next client tries again.
    if (mcClipboardClients == 0)
    {
        HGCMEXTENSIONHANDLE hExtension = nullptr;
        int const rc = HGCMHostRegisterServiceExtension(&hExtension, "QuilSharedClipboard",
                                                        qrdeClipboardServiceExtension, this);
        if (RT_FAILURE(rc))
            return;
        mhClipboardExtension = hExtension;
    }
    ++mcClipboardClients;
}

void ConsoleQRDPServer::ClipboardDetach(uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = qrdpTestSeam())
        return pSeam->deleteClipboardChannel(u32ClientId);
    std::lock_guard<std::mutex> guard(mLock);
    // A detach without a counted attach is ignored, so the count cannot go below zero and a later
    // attach still registers.
    if (mcClipboardClients <= 0)
        return;
    if (--mcClipboardClients == 0 && mhClipboardExtension)
    {
        HGCMHostUnregisterServiceExtension(static_cast<HGCMEXTENSIONHANDLE>(mhClipboardExtension));
        mhClipboardExtension = nullptr;
        // The callback belongs to the service that was just left. Cleared, it makes clipboard()
        // drop what a client still sends.
        mpfnClipboardCallback = nullptr;
    }
}

// Asks the client that owns audio input to start recording. It needs a running server, a module
// with AudioInOpen and an owner; *ppvUserCtx is set to null in each case.
int ConsoleQRDPServer::AudioInputStart(void **ppvUserCtx, void *pvContext, uint32_t cSamples, uint32_t iSampleHz,
                                       uint32_t cChannels, uint32_t cBits)
{
    if (ppvUserCtx)
        *ppvUserCtx = nullptr;
    HQRDESERVER const hServer = mhServer;
    uint32_t const u32ClientId = mu32AudioInputClientId;
    if (!hServer || !qrdpModule().entries.AudioInOpen || !u32ClientId)
        return VERR_NOT_SUPPORTED;
    qrdpModule().entries.AudioInOpen(hServer, pvContext, u32ClientId,
                                     qrdeAudioInFormat(iSampleHz, cChannels, cBits, false), cSamples);
    return VINF_SUCCESS;
}

// Closes the recording but leaves the ownership, so the same client can be asked to record again.
// The ownership ends in audioInputRelease.
void ConsoleQRDPServer::AudioInputStop(void *)
{
    HQRDESERVER const hServer = mhServer;
    uint32_t const u32ClientId = mu32AudioInputClientId;
    if (hServer && qrdpModule().entries.AudioInClose && u32ClientId)
        qrdpModule().entries.AudioInClose(hServer, u32ClientId);
}

// The caller must hold mLock. The pointer comes without a reference of its own, so a caller that
// keeps it has to add one before it unlocks.
RemoteUSBBackend *ConsoleQRDPServer::usbBackendFindLocked(uint32_t u32ClientId) const
{
    // A backend whose client left stays listed until its last reference goes.
    for (RemoteUSBBackend *p = mpBackendFirst; p; p = p->pNext)
        if (p->clientId() == u32ClientId && !p->goingAway())
            return p;
    return nullptr;
}

bool ConsoleQRDPServer::usbBackendRelease(RemoteUSBBackend *pBackend)
{
    // Under the list's lock: a poll walking the list cannot take a reference meanwhile.
    std::lock_guard<std::mutex> guard(mLock);
    // False means that others still hold the backend. At zero it is unlinked under the same lock,
    // and true tells the caller that the list no longer knows it. At either end of the list the
    // head or tail pointer is moved instead of a neighbour's.
    if (pBackend->dropRef() != 0)
        return false;
    (pBackend->pPrev ? pBackend->pPrev->pNext : mpBackendFirst) = pBackend->pNext;
    (pBackend->pNext ? pBackend->pNext->pPrev : mpBackendLast) = pBackend->pPrev;
    return true;
}

// Steps through the list without holding the lock between steps. Null starts at the first backend;
// the current one is still referenced, so it is still linked and its pNext is valid. The next one
// gets its reference before the current one loses its own.
RemoteUSBBackend *ConsoleQRDPServer::usbBackendNext(RemoteUSBBackend *pBackend)
{
    RemoteUSBBackend *pNext;
    {
        std::lock_guard<std::mutex> guard(mLock);
        pNext = pBackend ? pBackend->pNext : mpBackendFirst;
        if (pNext)
            pNext->addRef();
    }
    // Outside the lock, because usbBackendRelease takes mLock itself and a std::mutex cannot be
    // locked twice by one thread.
    if (pBackend)
        pBackend->release();
    return pNext;
}

void ConsoleQRDPServer::USBBackendAttach(uint32_t u32ClientId, void **ppvIntercept)
{
    if (ConsoleQRDPServerTestSeam *pSeam = qrdpTestSeam())
        return pSeam->createRemoteUSBBackend(u32ClientId, ppvIntercept);
    auto *pBackend = new (std::nothrow) RemoteUSBBackend(mConsole, this, u32ClientId);
    if (!pBackend)
        return;
    pBackend->addRef(); // the list's reference
    {
        // The backend is appended under the lock, as the polling thread may be walking the list.
        // If the allocation failed, *ppvIntercept was left untouched.
        std::lock_guard<std::mutex> guard(mLock);
        pBackend->pPrev = mpBackendLast;
        if (mpBackendLast)
            mpBackendLast->pNext = pBackend;
        else
            mpBackendFirst = pBackend;
        mpBackendLast = pBackend;
    }
    if (ppvIntercept)
        *ppvIntercept = pBackend;
}

void ConsoleQRDPServer::USBBackendDetach(uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = qrdpTestSeam())
        return pSeam->deleteRemoteUSBBackend(u32ClientId);
    RemoteUSBBackend *pBackend;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Once marked by notifyDelete, a backend is not found again, so a second detach for the
        // same client does not drop a second reference.
        pBackend = usbBackendFindLocked(u32ClientId);
        if (!pBackend)
            return;
        // The next poll drops the client's devices; the last reference unlinks the backend.
        pBackend->notifyDelete();
    }
    pBackend->release();
}

void *ConsoleQRDPServer::USBBackendAcquireInterface(uint32_t u32ClientId, const RTUUIDVALUE *pGuid)
{
    if (void *pvBackend = g_pvQrdpUsbBackendForTests.load())
    {
        ++g_cQrdpUsbBackendRefsForTests;
        return pvBackend;
    }
    std::lock_guard<std::mutex> guard(mLock);
    RemoteUSBBackend *pBackend = usbBackendFindLocked(u32ClientId);
    // The UUID is recorded in the backend because USBBackendReleaseInterface gets nothing else to
    // find it by. If it is not accepted, no reference is taken and the caller gets null.
    if (!pBackend || !pBackend->addUUID(pGuid))
        return nullptr;
    pBackend->addRef();
    return pBackend->interface();
}

void ConsoleQRDPServer::USBBackendReleaseInterface(const RTUUIDVALUE *pGuid)
{
    if (g_pvQrdpUsbBackendForTests.load())
    {
        if (g_cQrdpUsbBackendRefsForTests > 0)
            --g_cQrdpUsbBackendRefsForTests;
        return;
    }
    RemoteUSBBackend *pBackend = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Backends whose client has left are searched too, so that their devices can still give
        // back their references.
        for (RemoteUSBBackend *p = mpBackendFirst; p && !pBackend; p = p->pNext)
            if (p->findUUID(pGuid))
                pBackend = p;
        if (pBackend)
            pBackend->removeUUID(pGuid);
    }
    if (pBackend)
        pBackend->release();
}

void ConsoleQRDPServer::remoteUSBThreadStart()
{
    // A second start while the thread exists does nothing.
    if (mpUSBThread)
        return;
    auto *pThread = new (std::nothrow) RemoteUSBThread;
    if (!pThread)
        return;
    int rc = RTSemEventCreate(&pThread->hEvent);
    if (RT_SUCCESS(rc))
    {
        // Set before the thread is created, because the thread reads it as its first step.
        mpUSBThread = pThread;
        rc = RTThreadCreate(&pThread->hThread, QRDPChannels::remoteUSBThread, this, 65536, RTTHREADTYPE(7),
                            RTTHREADFLAGS_WAITABLE, "remote usb");
        if (RT_SUCCESS(rc))
        {
            // Waits up to a minute until the thread has set fRunning, so that a stop right after
            // this call takes effect.
            RTThreadUserWait(pThread->hThread, 60000);
            return;
        }
        pThread->hThread = NIL_RTTHREAD;
    }
    quilcLogRel("Warning: could not start the remote USB thread, rc = %Rrc!!!\n", rc);
    // The event may be what failed, so it is destroyed only if it exists. Clearing mpUSBThread
    // lets a later start try again.
    if (pThread->hEvent != NIL_RTSEMEVENT)
        RTSemEventDestroy(pThread->hEvent);
    mpUSBThread = nullptr;
    delete pThread;
}

void ConsoleQRDPServer::remoteUSBThreadStop()
{
    RemoteUSBThread *pThread = std::exchange(mpUSBThread, nullptr);
    if (!pThread)
        return;
    // Cleared before the signal: the other way round, the thread could wake, still see true and
    // sleep for another two seconds.
    pThread->fRunning = false;
    if (pThread->hThread != NIL_RTTHREAD)
    {
        RTSemEventSignal(pThread->hEvent);
        // The loop uses the event and the structure, so both are freed after this wait.
        RTThreadWait(pThread->hThread, 60000, nullptr);
    }
    RTSemEventDestroy(pThread->hEvent);
    delete pThread;
    // Clients that left since the last poll: their devices go and their backends are freed.
    for (RemoteUSBBackend *pBackend = nullptr; (pBackend = usbBackendNext(pBackend)) != nullptr;)
        if (pBackend->goingAway())
            pBackend->poll();
}

void ConsoleQRDPServer::wakeRemoteUSBThreadForTests() noexcept
{
    // Makes the loop poll now, so a test need not wait out the two seconds.
    if (RemoteUSBThread *pThread = mpUSBThread)
        RTSemEventSignal(pThread->hEvent);
}

void ConsoleQRDPServer::setUSBBackendForTests(void *pvBackend) noexcept
{
    // With a backend set, acquire and release bypass the list and just count; null brings the real
    // list back. The count starts again at 0 in both cases.
    g_pvQrdpUsbBackendForTests = pvBackend;
    g_cQrdpUsbBackendRefsForTests = 0;
}

int ConsoleQRDPServer::usbBackendRefsForTests() noexcept
{
    return g_cQrdpUsbBackendRefsForTests.load();
}
