// The "MainDisplay" driver below the graphics device: its construction and destruction, the
// connector's operations (each forwarding to the Display), the periodic refresh and the guest's
// display-information records.
#include "display-internal.h"

#include <client/console.h>
#include <client/vmmdev.h>

#include "../console-log.h"

#include <glue/auto-lock.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>

#include <rt/err.h>

#include <cstring>

/** The connector's operations: the Display behind the connector, or nothing once it went. */
struct DisplayConnector
{
    static Display *of(PDMIDISPLAYCONNECTOR *pInterface)
    {
        return static_cast<Display *>(displayDrvOf(pInterface)->pDisplay);
    }

    static int resize(PDMIDISPLAYCONNECTOR *pInterface, uint32_t cBits, void *pvVRAM, uint32_t cbLine, uint32_t cx,
                      uint32_t cy)
    {
        Display *pThis = of(pInterface);
        return pThis ? pThis->handleDisplayResize(0, cBits, pvVRAM, cbLine, cx, cy, QLVA_SCREEN_F_ACTIVE) : VINF_SUCCESS;
    }
    static void updateRect(PDMIDISPLAYCONNECTOR *pInterface, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy)
    {
        if (Display *pThis = of(pInterface))
            pThis->handleDisplayUpdate(0, int32_t(x), int32_t(y), int32_t(cx), int32_t(cy));
    }
    static void refresh(PDMIDISPLAYCONNECTOR *pInterface)
    {
        if (Display *pThis = of(pInterface))
        {
            pThis->refresh();
            // A framebuffer attached while the machine was being restored gets its construct now.
            for (unsigned uScreenId = 0; uScreenId < pThis->mcMonitors; uScreenId++)
            {
                pThis->vhwaConstruct(uScreenId);
                pThis->vhwaFinishLoad(uScreenId);
            }
        }
    }
    static void reset(PDMIDISPLAYCONNECTOR *pInterface)
    {
        Display *pThis = of(pInterface);
        if (!pThis)
            return;
        {
            std::lock_guard<std::recursive_mutex> guard(pThis->mQLVALock);
            if (pThis->mfMachineRunning && pThis->mfVideoAccelEnabled)
                pThis->qlvaSwitchOff(true);
        }
        pThis->vhwaResetScreens();
    }
    static void lfbModeChange(PDMIDISPLAYCONNECTOR *pInterface, bool)
    {
        // The next refresh switches the legacy ring off; the guest switches it on again if it wants.
        if (Display *pThis = of(pInterface))
            pThis->mfu32PendingVideoAccelDisable = 1;
    }
    static void processAdapterData(PDMIDISPLAYCONNECTOR *pInterface, void *pvVRAM, uint32_t cbVRAM)
    {
        if (Display *pThis = of(pInterface))
            pThis->processAdapterData(pvVRAM, cbVRAM);
    }
    static void processDisplayData(PDMIDISPLAYCONNECTOR *pInterface, void *pvVRAM, unsigned uScreenId)
    {
        if (Display *pThis = of(pInterface))
            pThis->processDisplayData(pvVRAM, uScreenId);
    }
    static void vhwaCommandProcess(PDMIDISPLAYCONNECTOR *pInterface, void *pCommand)
    {
        if (Display *pThis = of(pInterface))
            pThis->vhwaCommandProcess(pCommand);
    }
    static void crHgsmiCommandProcess(PDMIDISPLAYCONNECTOR *pInterface, void *pCmd, uint32_t cbCmd)
    {
        if (Display *pThis = of(pInterface))
            pThis->crHgsmiProcess(pCmd, cbCmd, false);
    }
    static void crHgsmiControlProcess(PDMIDISPLAYCONNECTOR *pInterface, void *pCtl, uint32_t cbCtl)
    {
        if (Display *pThis = of(pInterface))
            pThis->crHgsmiProcess(pCtl, cbCtl, true);
    }
    static int qlvaEnable(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId, void *pHostFlags)
    {
        Display *pThis = of(pInterface);
        return pThis ? pThis->qlvaEnable(uScreenId, static_cast<QLVAHostFlags *>(pHostFlags)) : VINF_SUCCESS;
    }
    static void qlvaDisable(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId)
    {
        if (Display *pThis = of(pInterface))
            pThis->qlvaDisable(uScreenId);
    }
    static void qlvaUpdateBegin(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId)
    {
        if (Display *pThis = of(pInterface))
            pThis->qlvaUpdateBegin(uScreenId);
    }
    static void qlvaUpdateProcess(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId, const void *pCmd, size_t cbCmd)
    {
        if (Display *pThis = of(pInterface))
            pThis->qlvaUpdateProcess(uScreenId, pCmd, cbCmd);
    }
    static void qlvaUpdateEnd(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId, int32_t x, int32_t y, uint32_t cx,
                              uint32_t cy)
    {
        if (Display *pThis = of(pInterface))
            pThis->qlvaUpdateEnd(uScreenId, x, y, cx, cy);
    }
    static int qlvaResize(PDMIDISPLAYCONNECTOR *pInterface, const void *pView, const void *pScreen, void *pvVRAM)
    {
        Display *pThis = of(pInterface);
        return pThis ? pThis->qlvaResize(pView, pScreen, pvVRAM) : VINF_SUCCESS;
    }
    static int qlvaMousePointerShape(PDMIDISPLAYCONNECTOR *pInterface, bool fVisible, bool fAlpha, uint32_t xHot,
                                     uint32_t yHot, uint32_t cx, uint32_t cy, const void *pvShape)
    {
        Display *pThis = of(pInterface);
        return pThis ? pThis->qlvaMousePointerShape(fVisible, fAlpha, xHot, yHot, cx, cy, pvShape) : VINF_SUCCESS;
    }

    static void *queryInterface(PDMIBASE *pInterface, const char *pszIID)
    {
        PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
        if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
            return &pDrvIns->IBase;
        if (std::strcmp(pszIID, PDMIDISPLAYCONNECTOR_IID) == 0)
            return &PDMINS_2_DATA<DRVMAINDISPLAY>(pDrvIns)->IConnector;
        return nullptr;
    }
};

/** Screen 0's framebuffer geometry into the connector's data fields (zeros without one). */
static void displayFillConnectorData(PDMIDISPLAYCONNECTOR &rConn, IFramebuffer *pFramebuffer)
{
    BYTE *pu8Address = nullptr;
    ULONG cbLine = 0, cBits = 0, cx = 0, cy = 0;
    if (pFramebuffer)
    {
        pFramebuffer->get_Address(&pu8Address);
        pFramebuffer->get_BytesPerLine(&cbLine);
        pFramebuffer->get_BitsPerPixel(&cBits);
        pFramebuffer->get_Width(&cx);
        pFramebuffer->get_Height(&cy);
    }
    rConn.pu8Data = pu8Address;
    rConn.cbScanline = cbLine;
    rConn.cBits = cBits;
    rConn.cx = cx;
    rConn.cy = cy;
}

int Display::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (int const vrc = quilcDrvCheckFrame(pDrvIns, pCfg, fFlags, "Display::drvConstruct"); RT_FAILURE(vrc))
        return vrc;

    auto *pData = PDMINS_2_DATA<DRVMAINDISPLAY>(pDrvIns);
    pData->pDrvIns = pDrvIns;
    pDrvIns->IBase.pfnQueryInterface = DisplayConnector::queryInterface;
    pData->IConnector = {DisplayConnector::resize,
                         DisplayConnector::updateRect,
                         DisplayConnector::refresh,
                         DisplayConnector::reset,
                         DisplayConnector::lfbModeChange,
                         DisplayConnector::processAdapterData,
                         DisplayConnector::processDisplayData,
                         DisplayConnector::vhwaCommandProcess,
                         DisplayConnector::crHgsmiCommandProcess,
                         DisplayConnector::crHgsmiControlProcess,
                         DisplayConnector::qlvaEnable,
                         DisplayConnector::qlvaDisable,
                         DisplayConnector::qlvaUpdateBegin,
                         DisplayConnector::qlvaUpdateProcess,
                         DisplayConnector::qlvaUpdateEnd,
                         DisplayConnector::qlvaResize,
                         DisplayConnector::qlvaMousePointerShape,
                         nullptr,
                         0,
                         0,
                         0,
                         0};
    pData->pUpPort = PDMIBASE_QUERY_INTERFACE<PDMIDISPLAYPORT>(pDrvIns->pUpBase, PDMIDISPLAYPORT_IID);
    pData->pQLVACallbacks = PDMIBASE_QUERY_INTERFACE<PDMIDISPLAYQLVACALLBACKS>(pDrvIns->pUpBase,
                                                                                PDMIDISPLAYQLVACALLBACKS_IID);
    if (!pData->pUpPort || !pData->pQLVACallbacks)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;

    if (int const vrc = quilcDrvLinkObject(pDrvIns, pCfg, &pData->pDisplay); RT_FAILURE(vrc))
        return vrc;
    auto *pThis = static_cast<Display *>(pData->pDisplay);
    {
        util::AutoWriteLock alock(pThis);
        pThis->mpDrv = pData;
        displayFillConnectorData(pData->IConnector, pThis->maFramebuffers[0].pFramebuffer);
    }
    pData->pUpPort->pfnSetRefreshRate(pData->pUpPort, 20);
    pThis->setupCrHgsmiData();
    return VINF_SUCCESS;
}

void Display::drvDestruct(PDMDRVINS *pDrvIns)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION)
        || !PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
        return;
    auto *pData = PDMINS_2_DATA<DRVMAINDISPLAY>(pDrvIns);
    auto *pThis = static_cast<Display *>(pData->pDisplay);
    if (!pThis)
        return;
    // The device frees its video memory after its drivers are gone.
    pThis->revokeGuestVRAM();
    {
        util::AutoWriteLock alock(pThis);
        pThis->destructCrHgsmiData();
        pThis->mpDrv = nullptr;
        pThis->mLastAddress = nullptr;
        pThis->mLastBytesPerLine = 0;
        pThis->mLastBitsPerPixel = 0;
        pThis->mLastWidth = 0;
        pThis->mLastHeight = 0;
        pThis->mLastFlags = 0;
        pThis->mcxGuestScreen0 = pThis->mcyGuestScreen0 = 0;
    }
    pThis->unlinkDriver(pDrvIns);
    pData->pDisplay = nullptr;
}

void Display::revokeGuestVRAM()
{
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        ComPtr<IFramebuffer> pFramebuffer;
        uint32_t cx = 0, cy = 0;
        bool fOwnResize = false;
        {
            util::AutoWriteLock alock(this);
            DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
            if (!rFb.pFramebuffer || (!mLastAddress && !rFb.pu8FramebufferVRAM && !rFb.pendingResize.pvVRAM))
                continue;
            pFramebuffer = rFb.pFramebuffer;
            cx = uScreenId == 0 && mpDrv ? mpDrv->IConnector.cx : rFb.w;
            cy = uScreenId == 0 && mpDrv ? mpDrv->IConnector.cy : rFb.h;
            rFb.pu8FramebufferVRAM = nullptr;
            rFb.pendingResize.fPending = false;
            rFb.pendingResize.pvVRAM = nullptr;
            uint32_t uExpected = ResizeStatus_Void;
            fOwnResize = rFb.u32ResizeStatus.compare_exchange_strong(uExpected, ResizeStatus_InProgress);
        }
        // Outside the lock, as every resize request: the framebuffer may call back.
        BOOL fFinished = TRUE;
        pFramebuffer->RequestResize(uScreenId, FramebufferPixelFormat_Opaque, nullptr, 0, 0, cx, cy, &fFinished);
        uint32_t uExpected = ResizeStatus_InProgress;
        if (fOwnResize && fFinished)
            maFramebuffers[uScreenId].u32ResizeStatus.compare_exchange_strong(uExpected, ResizeStatus_Void);
    }
}

void Display::refresh()
{
    bool fNoUpdate = false;
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        uint32_t const u32Status = maFramebuffers[uScreenId].u32ResizeStatus;
        if (u32Status == ResizeStatus_UpdateDisplayData)
        {
            updateDisplayData();
            if (maFramebuffers[uScreenId].u32ResizeStatus == ResizeStatus_Void)
                invalidateAndUpdateEMT();
            fNoUpdate = true;
        }
        else if (u32Status == ResizeStatus_InProgress)
            fNoUpdate = true;
    }
    if (fNoUpdate)
        return;

    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    if (videoAccelRefreshProcess() == VINF_TRY_AGAIN)
        return; // acceleration was just switched on: the next refresh draws
    PDMIDISPLAYPORT *pPort = nullptr;
    {
        util::AutoWriteLock alock(this);
        if (!mfVideoAccelEnabled && maFramebuffers[0].pFramebuffer
            && maFramebuffers[0].u32ResizeStatus == ResizeStatus_Void && mpDrv)
            pPort = mpDrv->pUpPort;
    }
    // Without our lock: the device reports what it drew through the connector.
    if (pPort)
        pPort->pfnUpdateDisplay(pPort);
}

void Display::processAdapterData(void *pvVRAM, uint32_t cbVRAM)
{
    if (pvVRAM)
    {
        {
            util::AutoWriteLock alock(this);
            mpu8VhwaVRAM = static_cast<uint8_t *>(pvVRAM);
            mcbVhwaVRAM = cbVRAM;
        }
        for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
            vhwaConstruct(uScreenId);
        return;
    }
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        maFramebuffers[uScreenId].u32Offset = 0;
        maFramebuffers[uScreenId].u32MaxFramebufferSize = 0;
        maFramebuffers[uScreenId].u32InformationSize = 0;
    }
}

namespace {

/** The records of the display-information chain the walk knows. */
enum : uint8_t
{
    DisplayInfoEnd = 0,
    DisplayInfoLink = 1,
    DisplayInfoScreen = 3,
    DisplayInfoHostEvents = 4,
};

/** A SCREEN record's data (18 bytes, packed in guest memory). */
struct DisplayInfoScreenData
{
    int32_t xOrigin;
    int32_t yOrigin;
    uint32_t u32LineSize;
    uint16_t u16Width;
    uint16_t u16Height;
    uint8_t bitsPerPixel;
    uint8_t u8Reserved;
};

} // namespace

void Display::processDisplayData(void *pvVRAM, unsigned uScreenId)
{
    if (uScreenId >= mcMonitors)
    {
        quilcLogRel("QuilVideo: Guest display information invalid display index %d!!!\n", uScreenId);
        return;
    }
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    if (!pvVRAM || rFb.u32InformationSize == 0)
        return;
    uint8_t *pu8Area = static_cast<uint8_t *>(pvVRAM) + rFb.u32Offset + rFb.u32MaxFramebufferSize;
    uint64_t const cbArea = rFb.u32InformationSize;

    // The chain is the guest's: every header and its data must lie inside the area, and a LINK
    // must move forward, so the walk always ends and never reads outside it.
    uint64_t off = 0;
    for (;;)
    {
        if (off + 4 > cbArea)
        {
            quilcLogRel("QuilVideo: Guest display information overflow!!!\n");
            return;
        }
        uint8_t const u8Type = pu8Area[off];
        uint16_t u16Length;
        std::memcpy(&u16Length, pu8Area + off + 2, sizeof(u16Length));
        uint64_t const offData = off + 4;
        if (offData + u16Length > cbArea)
        {
            quilcLogRel("QuilVideo: Guest display information overflow!!!\n");
            return;
        }
        uint8_t *pu8Data = pu8Area + offData;
        uint64_t offNext = offData + u16Length;
        switch (u8Type)
        {
            case DisplayInfoScreen:
            {
                if (u16Length != 18)
                {
                    quilcLogRel("QuilVideo: Guest display information %s invalid length %d!!!\n", "SCREEN", u16Length);
                    return;
                }
                DisplayInfoScreenData screen;
                std::memcpy(&screen, pu8Data, 18);
                rFb.xOrigin = screen.xOrigin;
                rFb.yOrigin = screen.yOrigin;
                rFb.w = screen.u16Width;
                rFb.h = screen.u16Height;
                if (uScreenId != 0)
                    handleDisplayResize(uScreenId, screen.bitsPerPixel, static_cast<uint8_t *>(pvVRAM) + rFb.u32Offset,
                                        screen.u32LineSize, screen.u16Width, screen.u16Height, QLVA_SCREEN_F_ACTIVE);
                break;
            }
            case DisplayInfoHostEvents:
                if (u16Length != 4)
                {
                    quilcLogRel("QuilVideo: Guest display information %s invalid length %d!!!\n", "HOST_EVENTS",
                                u16Length);
                    return;
                }
                rFb.pHostEvents = reinterpret_cast<volatile uint32_t *>(pu8Data);
                break;
            case DisplayInfoLink:
            {
                if (u16Length != 4)
                {
                    quilcLogRel("QuilVideo: Guest adapter information %s invalid length %d!!!\n", "LINK", u16Length);
                    return;
                }
                int32_t i32Offset;
                std::memcpy(&i32Offset, pu8Data, sizeof(i32Offset));
                if (i32Offset < 0)
                {
                    // A link backwards would make the walk go round for ever.
                    quilcLogRel("QuilVideo: Guest display information overflow!!!\n");
                    return;
                }
                offNext += uint64_t(i32Offset);
                break;
            }
            case DisplayInfoEnd:
                if (u16Length != 0)
                    quilcLogRel("QuilVideo: Guest adapter information %s invalid length %d!!!\n", "END", u16Length);
                return;
            default:
                quilcLogRel("Guest display information contains unsupported type %d\n", u8Type);
                break;
        }
        off = offNext;
    }
}

void Display::setupCrHgsmiData()
{
    VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr;
    HGCMSERVICEHANDLE hSvc = nullptr;
    if (pVMMDev && RT_SUCCESS(pVMMDev->hgcmHostSvcHandleCreate(DISPLAY_CR_SERVICE, &hSvc)))
        mhCrOglSvc = reinterpret_cast<uint64_t>(hSvc);
    else
        mhCrOglSvc = 0;
}

void Display::destructCrHgsmiData()
{
    mhCrOglSvc = 0;
}
