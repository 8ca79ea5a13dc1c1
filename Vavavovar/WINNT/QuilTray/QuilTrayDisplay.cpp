// The tray's Display component: a worker that waits for the host's display-change requests and
// the mouse-capabilities event, and changes the guest's display modes and monitor layout to
// match. Touching displays stay touching; the primary display never moves.
#include "QuilTrayEnv.h"
#include "QuilTrayDisplayLayout.h"
#include "QuilDispIf.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <QuilDev/R3Requests.h>
#include <guestgl/display.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kfDisplayEvents = VMMDEV_EVENT_DISPLAY_CHANGE | VMMDEV_EVENT_MOUSE_CAPABILITIES;   // 5
constexpr uint32_t kfGraphicsCap = 4;
constexpr uint32_t kfModeFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
constexpr uint32_t kiDisplayScratchMode = 0xFFFFFF;

/** What the primary adapter is. */
enum class Adapter
{
    NotOurs = 0,
    Older = 1,
    DriverModel = 2,
};

struct DisplayContext
{
    const QuilTrayEnv *pEnv = nullptr;
    long (*pfnChangeDisplaySettingsExA)(const char *, DEVMODEA *, void *, uint32_t, void *) = nullptr;
    bool (*pfnEnumDisplayDevicesA)(const char *, uint32_t, DISPLAY_DEVICEA *, uint32_t) = nullptr;
};

DisplayContext g_display;

Adapter displayCheckAdapter(const DisplayContext &ctx)
{
    if (ctx.pfnEnumDisplayDevicesA)
    {
        DISPLAY_DEVICEA device;
        for (uint32_t i = 0;; i++)
        {
            std::memset(&device, 0, sizeof(device));
            device.cb = sizeof(device);
            if (!ctx.pfnEnumDisplayDevicesA(nullptr, i, &device, 0))
                return Adapter::NotOurs;
            if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
                break;
        }
        if (std::strcmp(device.DeviceString, "Quillstone Graphics Adapter") == 0)
            return Adapter::Older;
        if (std::strcmp(device.DeviceString, "Quillstone Graphics Adapter (Microsoft Corporation - WDDM)") == 0)
            return Adapter::DriverModel;
        return Adapter::NotOurs;
    }
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return Adapter::NotOurs;
    return std::strncmp(mode.dmDeviceName, "QuilDisp", sizeof(mode.dmDeviceName)) == 0 ? Adapter::Older
                                                                                      : Adapter::NotOurs;
}

bool displayCounted(const DISPLAY_DEVICEA &device)
{
    return (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) || !(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER);
}

/** Applies one request; false asks for a retry a second later. */
bool displayResize(const DisplayContext &ctx, Adapter adapter, uint32_t iDisplay, uint32_t cx, uint32_t cy,
                   uint32_t cBits)
{
    bool const fForce = cx == 0 && cy == 0 && cBits == 0;
    DISPLAY_DEVICEA device;
    auto const enumDevice = [&](uint32_t i) {
        std::memset(&device, 0, sizeof(device));
        device.cb = sizeof(device);
        return ctx.pfnEnumDisplayDevicesA && ctx.pfnEnumDisplayDevicesA(nullptr, i, &device, 0);
    };
    uint32_t cDisplays = 0;
    for (uint32_t i = 0; enumDevice(i); i++)
        cDisplays += displayCounted(device);
    if (cDisplays == 0 || iDisplay >= cDisplays)
        return true;

    std::vector<DISPLAY_DEVICEA> aDevices(cDisplays);
    std::vector<DEVMODEA> aModes(cDisplays);
    std::vector<QuilTrayRect> aRects(cDisplays);
    uint32_t iPrimary = 0;
    uint32_t j = 0;
    for (uint32_t i = 0; j < cDisplays && enumDevice(i); i++)
    {
        if (!displayCounted(device))
            continue;
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            iPrimary = j;
        aDevices[j] = device;
        DEVMODEA &mode = aModes[j];
        std::memset(&mode, 0, sizeof(mode));
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsA(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode))
            return true;
        if (mode.dmPelsWidth == 0 || mode.dmPelsHeight == 0)
        {
            std::memset(&mode, 0, sizeof(mode));
            mode.dmSize = sizeof(mode);
            if (!EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
                std::memset(&mode, 0, sizeof(mode));
        }
        aRects[j] = { mode.dmPosition.x, mode.dmPosition.y, mode.dmPosition.x + static_cast<int32_t>(mode.dmPelsWidth),
                      mode.dmPosition.y + static_cast<int32_t>(mode.dmPelsHeight) };
        j++;
    }
    if (j < cDisplays)
        return true;   // a display went while we looked

    QuilTrayRect const &rcChosen = aRects[iDisplay];
    if (cx == 0)
        cx = static_cast<uint32_t>(rcChosen.right - rcChosen.left);
    if (cy == 0)
        cy = static_cast<uint32_t>(rcChosen.bottom - rcChosen.top);
    if (!fForce && static_cast<uint32_t>(rcChosen.right - rcChosen.left) == cx
        && static_cast<uint32_t>(rcChosen.bottom - rcChosen.top) == cy && aModes[iDisplay].dmBitsPerPel == cBits)
        return true;

    quilTrayLayoutResize(aRects.data(), cDisplays, iPrimary, iDisplay, cx, cy);
    for (uint32_t k = 0; k < cDisplays; k++)
    {
        DEVMODEA &mode = aModes[k];
        mode.dmPosition = { aRects[k].left, aRects[k].top };
        mode.dmPelsWidth = static_cast<uint32_t>(aRects[k].right - aRects[k].left);
        mode.dmPelsHeight = static_cast<uint32_t>(aRects[k].bottom - aRects[k].top);
        mode.dmFields = kfModeFields;
        if (k == iDisplay && cBits)
            mode.dmBitsPerPel = cBits;
    }

    if (adapter == Adapter::DriverModel)
        return QuilDispIfResizeModes(ctx.pEnv->pDispIf, aDevices.data(), aModes.data(), cDisplays)
            != QUILDISPIF_ERROR_RETRY;

    DEVMODEA scratch;
    for (uint32_t k = 0; k < cDisplays; k++)
    {
        std::memset(&scratch, 0, sizeof(scratch));
        scratch.dmSize = sizeof(scratch);
        EnumDisplaySettingsA(aDevices[k].DeviceName, kiDisplayScratchMode, &scratch);
    }
    for (uint32_t k = 0; k < cDisplays; k++)
        ctx.pfnChangeDisplaySettingsExA(aDevices[k].DeviceName, &aModes[k], nullptr, CDS_UPDATEREGISTRY | CDS_NORESET,
                                        nullptr);
    long const lRc = ctx.pfnChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr);
    return lRc == DISP_CHANGE_SUCCESSFUL || lRc == DISP_CHANGE_BADMODE;
}

/** The older model on NT 4: the default display's registry mode with the request's values. */
bool displayChangeNt4(uint32_t cx, uint32_t cy, uint32_t cBits)
{
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(nullptr, ENUM_REGISTRY_SETTINGS, &mode))
        return true;
    bool const fAllZero = cx == 0 && cy == 0 && cBits == 0;
    if (cx == 0)
        cx = mode.dmPelsWidth;
    if (cy == 0)
        cy = mode.dmPelsHeight;
    if (cBits == 0)
        cBits = mode.dmBitsPerPel;
    if (!fAllZero && cx == mode.dmPelsWidth && cy == mode.dmPelsHeight && cBits == mode.dmBitsPerPel)
        return true;
    DEVMODEA scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    scratch.dmSize = sizeof(scratch);
    EnumDisplaySettingsA(nullptr, kiDisplayScratchMode, &scratch);
    mode.dmPelsWidth = cx;
    mode.dmPelsHeight = cy;
    mode.dmBitsPerPel = cBits;
    long const lRc = ChangeDisplaySettingsA(&mode, CDS_UPDATEREGISTRY);
    return lRc == DISP_CHANGE_SUCCESSFUL || lRc == DISP_CHANGE_BADMODE;
}

/** The host's request: with its display index, else without it (display 0). */
int displayFetchRequest(uint32_t *pcx, uint32_t *pcy, uint32_t *pcBits, uint32_t *piDisplay)
{
    VMMDevReqHeader *pReq = nullptr;
    int rc = QuglR3GRAlloc(&pReq, sizeof(VMMDevReqDisplayChange), VMMREQ_DISPLAY_CHANGE_QUERY);
    if (RT_SUCCESS(rc))
    {
        auto *p = reinterpret_cast<VMMDevReqDisplayChange *>(pReq);
        p->uEventAck = VMMDEV_EVENT_DISPLAY_CHANGE;
        rc = QuglR3GRPerform(pReq);
        if (RT_SUCCESS(rc))
        {
            *pcx = p->cx;
            *pcy = p->cy;
            *pcBits = p->cBits;
            *piDisplay = p->iDisplay;
        }
        QuglR3GRFree(pReq);
        if (RT_SUCCESS(rc))
            return rc;
    }
    pReq = nullptr;
    rc = QuglR3GRAlloc(&pReq, sizeof(VMMDevReqDisplayChangeSingle), VMMREQ_DISPLAY_CHANGE_QUERY_SINGLE);
    if (RT_FAILURE(rc))
        return rc;
    auto *p = reinterpret_cast<VMMDevReqDisplayChangeSingle *>(pReq);
    p->uEventAck = VMMDEV_EVENT_DISPLAY_CHANGE;
    rc = QuglR3GRPerform(pReq);
    if (RT_SUCCESS(rc))
    {
        *pcx = p->cx;
        *pcy = p->cy;
        *pcBits = p->cBits;
        *piDisplay = 0;
    }
    QuglR3GRFree(pReq);
    return rc;
}

/** Works on one change request until it is done; false when the stop event came. */
bool displayChangeRequest(const DisplayContext &ctx)
{
    QuilTrayStopEvent const &stop = *ctx.pEnv->pStop;
    for (;;)
    {
        uint32_t cx = 0, cy = 0, cBits = 0, iDisplay = 0;
        if (RT_FAILURE(displayFetchRequest(&cx, &cy, &cBits, &iDisplay)))
        {
            if (stop.wait(50))
                return false;
            continue;
        }
        Adapter const adapter = displayCheckAdapter(ctx);
        bool fDone;
        if (adapter == Adapter::NotOurs)
            fDone = false;
        else if (ctx.pfnChangeDisplaySettingsExA)
            fDone = displayResize(ctx, adapter, iDisplay, cx, cy, cBits);
        else
            fDone = displayChangeNt4(cx, cy, cBits);
        if (fDone)
            return true;
        if (stop.wait(1000))
            return false;
    }
}

} // namespace

int quilTrayDisplayInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread)
{
    g_display = DisplayContext();
    g_display.pEnv = pEnv;
    QuilGuestModule *const hUser = GetModuleHandleA("USER32");
    if (!hUser)
        return VERR_NOT_IMPLEMENTED;
    if (pEnv->uOsMajor > 4)
    {
        g_display.pfnChangeDisplaySettingsExA = reinterpret_cast<decltype(g_display.pfnChangeDisplaySettingsExA)>(
            GetProcAddress(hUser, "ChangeDisplaySettingsExA"));
        g_display.pfnEnumDisplayDevicesA = reinterpret_cast<decltype(g_display.pfnEnumDisplayDevicesA)>(
            GetProcAddress(hUser, "EnumDisplayDevicesA"));
        if (pEnv->uOsMajor > 5 && pEnv->pDispIf && displayCheckAdapter(g_display) == Adapter::DriverModel)
            QuilDispIfSwitchMode(pEnv->pDispIf, QUILDISPIF_MODE_DRIVER_MODEL, nullptr);
    }
    *pfStartThread = true;
    *ppInstance = &g_display;
    return VINF_SUCCESS;
}

int quilTrayDisplayThread(void *pInstance)
{
    DisplayContext const &ctx = *static_cast<DisplayContext *>(pInstance);
    if (RT_FAILURE(QuglR3CtlFilterMask(kfDisplayEvents, 0)))
        return VERR_GENERAL_FAILURE;
    int rc = QuglR3SetGuestCaps(kfGraphicsCap, 0);
    if (RT_FAILURE(rc))
    {
        RTLogBackdoorPrintf("QuilTray: QuilDisplayThread: Failed to set the graphics capability with rc=%Rrc, "
                            "thread exiting\n", rc);
        QuglR3CtlFilterMask(0, kfDisplayEvents);
        return rc;
    }
    for (;;)
    {
        uint32_t fEvents = 0;
        if (RT_FAILURE(QuglR3WaitEvent(kfDisplayEvents, 1000, &fEvents)))
        {
            if (ctx.pEnv->pStop->wait(10))
                break;
            continue;
        }
        if (!ctx.pEnv || ctx.pEnv->pStop->isSet())
            break;
        if ((fEvents & VMMDEV_EVENT_DISPLAY_CHANGE) && !displayChangeRequest(ctx))
            break;
        if (fEvents & VMMDEV_EVENT_MOUSE_CAPABILITIES)
            quilTrayCursorRefresh();
    }
    QuglR3CtlFilterMask(0, kfDisplayEvents);
    QuglR3SetGuestCaps(0, kfGraphicsCap);
    return VINF_SUCCESS;
}

void quilTrayDisplayDestroy(const QuilTrayEnv *, void *)
{
}
