// The remote display glue's life cycle: construction with its console listener, Launch with
// the module loaded once per process and the 4, 3, 1 version fallback, EnableConnections, Stop,
// the sending operations and the statistics.
#include "qrdp-internal.h"

#include <client/console.h>

#include "../console-log.h"

#include <main/ext-pack-manager.h>
#include <main/status-conversion.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/hardened-ldr.h>
#include <rt/path.h>

#include <cstring>

HRESULT qrdpListenerCreate(ConsoleQRDPServer *pThis, IEventListener **ppListener);
void qrdpListenerDetach(IEventListener *pListener);

namespace {

std::atomic<int> g_rcQrdpLaunchForTests{ConsoleQRDPServer::kLaunchWithModule};
std::atomic<ConsoleQRDPServerTestSeam *> g_pQrdpSeam{nullptr};
std::mutex g_moduleLock;

} // namespace

QRDPModule &qrdpModule() noexcept
{
    static QRDPModule s_module;
    return s_module;
}

ConsoleQRDPServer::ConsoleQRDPServer(Console *pConsole) noexcept : mConsole(pConsole)
{
    mpImage = new (std::nothrow) QRDPImageState;
    // The listener for pointer shapes, mouse capabilities and keyboard LEDs.
    ComPtr<IEventSource> pSource;
    if (pConsole && SUCCEEDED(pConsole->get_EventSource(pSource.asOutParam())) && pSource
        && SUCCEEDED(qrdpListenerCreate(this, &mpListener)))
    {
        com::SafeArray<QuilEventType> aTypes(3);
        aTypes[0] = QuilEventType_OnMousePointerShapeChanged;
        aTypes[1] = QuilEventType_OnMouseCapabilityChanged;
        aTypes[2] = QuilEventType_OnKeyboardLedsChanged;
        pSource->RegisterListener(mpListener, aTypes.array(), TRUE);
    }
}

ConsoleQRDPServer::~ConsoleQRDPServer()
{
    Stop();
    if (mpListener)
    {
        qrdpListenerDetach(mpListener);
        ComPtr<IEventSource> pSource;
        if (mConsole && SUCCEEDED(mConsole->get_EventSource(pSource.asOutParam())) && pSource)
            pSource->UnregisterListener(mpListener);
        mpListener->Release();
        mpListener = nullptr;
    }
    for (IFramebuffer *&pFramebuffer : maFramebuffers)
        if (IFramebuffer *p = std::exchange(pFramebuffer, nullptr))
            p->Release();
    delete mpImage;
}

int ConsoleQRDPServer::loadServerModule(const char *pszName)
{
    QRDPModule &module = qrdpModule();
    if (module.hModule)
        return VINF_SUCCESS;
    RTERRINFOSTATIC errInfo{};
    errInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
    errInfo.Core.cbMsg = sizeof(errInfo.szMsg);
    errInfo.Core.pszMsg = errInfo.szMsg;
    RTLDRHANDLE hModule = nullptr;
    int rc = RTPathHavePath(pszName) ? SUPR3HardenedLdrLoadPlugIn(pszName, &hModule, &errInfo.Core)
                                     : SUPR3HardenedLdrLoadAppPriv(pszName, &hModule, 0, &errInfo.Core);
    if (RT_FAILURE(rc))
    {
        if (errInfo.szMsg[0])
            quilcLogRel("QRDE: Error loading the library '%s': %s (%Rrc)\n", pszName, errInfo.szMsg, rc);
        else
            quilcLogRel("QRDE: Error loading the library '%s' rc = %Rrc.\n", pszName, rc);
        return rc;
    }
    void *pvCreate = nullptr;
    rc = RTLdrGetSymbol(hModule, QRDE_CREATE_SERVER_NAME, &pvCreate);
    if (RT_FAILURE(rc))
    {
        quilcLogRel("QRDE: Error resolving symbol '%s', rc %Rrc.\n", QRDE_CREATE_SERVER_NAME, rc);
        RTLdrClose(hModule);
        return rc;
    }
    module.hModule = hModule;
    module.pfnCreateServer = reinterpret_cast<PFNQRDECREATESERVER>(pvCreate);
    return VINF_SUCCESS;
}

int ConsoleQRDPServer::Launch()
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        return pSeam->launchServer();
    if (int const rcForced = g_rcQrdpLaunchForTests.load(); rcForced != kLaunchWithModule)
        return rcForced;

    IMachine *pMachine = mConsole ? mConsole->machine() : nullptr;
    ComPtr<IQRDEServer> pServer;
    if (!pMachine || FAILED(pMachine->get_QRDEServer(pServer.asOutParam())) || !pServer)
        return VERR_INTERNAL_ERROR_2;
    BOOL fEnabled = FALSE;
    HRESULT hrc = pServer->get_Enabled(&fEnabled);
    if (FAILED(hrc))
        return comResultToStatus(hrc);
    if (!fEnabled)
        return VINF_SUCCESS;
    com::Bstr bstrExtPack;
    hrc = pServer->get_QRDEExtPack(bstrExtPack.asOutParam());
    if (FAILED(hrc))
        return comResultToStatus(hrc);
    com::Utf8Str const strExtPack(bstrExtPack);
    if (strExtPack.isEmpty())
        return VINF_NOT_SUPPORTED;

    com::Utf8Str strLibrary;
    if (strExtPack == "Built-in-QuilQRDP")
        strLibrary = "QuilQRDP";
    else
    {
        ExtPackManager *pManager = mConsole->getExtPackManager();
        if (!pManager)
            return VERR_INTERNAL_ERROR_2;
        hrc = pManager->getQrdeLibraryPathForExtPack(strExtPack, &strLibrary);
        if (FAILED(hrc))
            return comResultToStatus(hrc);
    }

    int rc;
    {
        std::lock_guard<std::mutex> guard(g_moduleLock);
        rc = loadServerModule(strLibrary.c_str());
    }
    if (RT_FAILURE(rc))
        return rc;

    QRDPModule &module = qrdpModule();
    QRDEINTERFACEHDR *pEntries = nullptr;
    HQRDESERVER hServer = 0;
    uint32_t uVersion = 0;
    for (uint32_t const uTry : {4u, 3u, 1u})
    {
        rc = module.pfnCreateServer(&qrdpCallbacks(uTry)->header, this, &pEntries, &hServer);
        if (rc != VERR_VERSION_MISMATCH)
        {
            uVersion = uTry;
            break;
        }
    }
    if (RT_SUCCESS(rc) && pEntries)
    {
        mu32InterfaceVersion = uVersion;
        // The process-wide copy: the entries the version knows, the rest none.
        QRDEENTRYPOINTS entries{};
        size_t const cb = uVersion == 4   ? QRDE_ENTRY_POINTS_SIZE_V4
                          : uVersion == 3 ? QRDE_ENTRY_POINTS_SIZE_V3
                                          : QRDE_ENTRY_POINTS_SIZE_V1;
        std::memcpy(&entries, pEntries, cb);
        {
            std::lock_guard<std::mutex> guard(g_moduleLock);
            module.entries = entries;
        }
        mhServer = hServer;
        quilcLogRel("QRDE: loaded version %d of the server.\n", uVersion);

        if (uVersion == 4 && mpImage && module.entries.GetInterface)
        {
            mpImage->iface = QRDEIMAGEINTERFACE{};
            mpImage->iface.header = {1, sizeof(QRDEIMAGEINTERFACE)};
            mpImage->callbacks.header = {1, sizeof(QRDEIMAGECALLBACKS)};
            mpImage->callbacks.ImageNotify = qrdeImageNotify;
            int const rcImage = module.entries.GetInterface(hServer, "IMAGE", &mpImage->iface.header,
                                                            &mpImage->callbacks.header, this);
            mpImage->fUsable = RT_SUCCESS(rcImage);
        }
        remoteUSBThreadStart();
    }
    else if (RT_SUCCESS(rc))
        rc = VERR_INTERNAL_ERROR;
    if (RT_FAILURE(rc) && rc != VERR_NET_ADDRESS_IN_USE)
        quilcLogRel("QRDE: Could not start the server rc = %Rrc\n", rc);
    return rc;
}

void ConsoleQRDPServer::EnableConnections()
{
    if (g_pQrdpSeam.load())
        return;
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.EnableConnections)
    {
        qrdpModule().entries.EnableConnections(hServer, true);
        remote3DRedirect();
    }
}

void ConsoleQRDPServer::DisconnectClient(uint32_t u32ClientId, bool fReconnect)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        return pSeam->disconnectClient(u32ClientId, fReconnect);
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.DisconnectClient)
        qrdpModule().entries.DisconnectClient(hServer, u32ClientId, fReconnect);
}

void ConsoleQRDPServer::Stop()
{
    // A stopped server listens nowhere: no port until the next one reports its own.
    mu32BoundPort = UINT32_MAX;
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        return pSeam->stopServer();
    // The handle goes first: callbacks and senders from now on find no server.
    if (HQRDESERVER const hServer = mhServer.exchange(0); hServer && qrdpModule().entries.DestroyServer)
        qrdpModule().entries.DestroyServer(hServer);
    remoteUSBThreadStop();
    releaseAuthLibrary();
    if (mpImage)
        mpImage->fUsable = false;
}

void ConsoleQRDPServer::SendUpdate(unsigned uScreenId, void *pvUpdate, uint32_t cbUpdate) const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.UpdateDisplay)
        qrdpModule().entries.UpdateDisplay(hServer, uScreenId, pvUpdate, cbUpdate);
}

void ConsoleQRDPServer::SendResize() const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.ResizeDisplay)
        qrdpModule().entries.ResizeDisplay(hServer, 0);
}

void ConsoleQRDPServer::SendUpdateBitmap(unsigned uScreenId, uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
{
    uint16_t au16Rect[4] = {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
    SendUpdate(uScreenId, au16Rect, sizeof(au16Rect));
}

void ConsoleQRDPServer::MousePointerColor(const QRDECOLORPOINTER *pPointer) const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.SetColorPointer)
        qrdpModule().entries.SetColorPointer(hServer, const_cast<QRDECOLORPOINTER *>(pPointer));
}

void ConsoleQRDPServer::MousePointerHide() const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.HidePointer)
        qrdpModule().entries.HidePointer(hServer);
}

void ConsoleQRDPServer::SendAudioSamples(void *pvSamples, uint32_t cSamples, uint32_t u32Format) const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.SendAudioSamples)
        qrdpModule().entries.SendAudioSamples(hServer, pvSamples, cSamples, u32Format);
}

void ConsoleQRDPServer::SendAudioVolume(uint16_t u16Left, uint16_t u16Right) const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.SetAudioVolume)
        qrdpModule().entries.SetAudioVolume(hServer, u16Left, u16Right);
}

void ConsoleQRDPServer::SendUSBRequest(uint32_t u32ClientId, void *pvParms, uint32_t cbParms) const
{
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.SendUSBRequest)
        qrdpModule().entries.SendUSBRequest(hServer, u32ClientId, pvParms, cbParms);
}

void ConsoleQRDPServer::QueryInfo(uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut) const
{
    if (index == QRDE_QI_PORT)
    {
        if (cbBuffer >= sizeof(uint32_t))
        {
            uint32_t const u32Port = mu32BoundPort;
            std::memcpy(pvBuffer, &u32Port, sizeof(u32Port));
            *pcbOut = sizeof(uint32_t);
        }
        return;
    }
    if (HQRDESERVER const hServer = mhServer; hServer && qrdpModule().entries.QueryInfo)
        qrdpModule().entries.QueryInfo(hServer, index, pvBuffer, cbBuffer, pcbOut);
}

ConsoleQRDPServerTestSeam *qrdpTestSeam() noexcept
{
    return g_pQrdpSeam.load();
}

void ConsoleQRDPServer::setTestSeam(ConsoleQRDPServerTestSeam *pSeam) noexcept
{
    g_pQrdpSeam = pSeam;
}

void ConsoleQRDPServer::setLaunchStatusForTests(int rc) noexcept
{
    g_rcQrdpLaunchForTests = rc;
}
