// The mouse object and its "MainMouse" driver: relative and absolute events to the pointing
// devices or, when the guest's integration software takes positions, to the integration device;
// the capabilities of host, guest and devices kept in step; a GuestMouse event per call.
#include <client/mouse.h>

#include <client/console.h>
#include <client/display.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>

#include "console-log.h"

#include <main/auto-caller.h>
#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <com/object.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdminput.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

#include <cstring>
#include <optional>

/** The driver's instance data, in this order. */
struct DRVMAINMOUSE
{
    Mouse *pMouse;                       ///< cleared by the mouse's uninit
    PDMIMOUSEPORT *pUpPort;
    PDMIMOUSECONNECTOR Connector;
    uint32_t fModes;                     ///< MOUSE_DEVCAP_*
};

namespace {

constexpr uint32_t MOUSE_DEVCAP_RELATIVE = 0x1;
constexpr uint32_t MOUSE_DEVCAP_ABSOLUTE = 0x2;
/** The guest takes positions through device events and spans every screen. */
constexpr uint32_t MOUSE_GUEST_USES_EVENT = 0x10;

DRVMAINMOUSE *mouseDrvOf(PDMIMOUSECONNECTOR *pInterface)
{
    return reinterpret_cast<DRVMAINMOUSE *>(reinterpret_cast<char *>(pInterface) - offsetof(DRVMAINMOUSE, Connector));
}

/** The API's button bits as the devices take them; the wheel bits travel as dz and dw. */
uint32_t mouseButtonsToDevice(LONG fButtonState)
{
    uint32_t fButtons = 0;
    if (fButtonState & MouseButtonState_LeftButton)
        fButtons |= PDMIMOUSEPORT_BUTTON_LEFT;
    if (fButtonState & MouseButtonState_RightButton)
        fButtons |= PDMIMOUSEPORT_BUTTON_RIGHT;
    if (fButtonState & MouseButtonState_MiddleButton)
        fButtons |= PDMIMOUSEPORT_BUTTON_MIDDLE;
    if (fButtonState & MouseButtonState_XButton1)
        fButtons |= 0x08;
    if (fButtonState & MouseButtonState_XButton2)
        fButtons |= 0x10;
    return fButtons;
}

/** A screen coordinate (1-based) to the device range over [lo, hi]; 0 for an empty range. */
int32_t mouseScale(int32_t v, int32_t lo, int32_t hi)
{
    if (lo == hi)
        return 0;
    return int32_t(int64_t(v - lo - 1) * 0xFFFF / (hi - lo));
}

} // namespace

/** The device's report of its modes, from the monitor's threads. */
struct MouseConnector
{
    static void reportModes(PDMIMOUSECONNECTOR *pInterface, bool fRelative, bool fAbsolute)
    {
        DRVMAINMOUSE *pDrv = mouseDrvOf(pInterface);
        Mouse *pMouse = pDrv->pMouse;
        if (!pMouse)
            return;
        {
            util::AutoWriteLock alock(pMouse);
            pDrv->fModes = (fRelative ? MOUSE_DEVCAP_RELATIVE : 0) | (fAbsolute ? MOUSE_DEVCAP_ABSOLUTE : 0);
        }
        pMouse->sendMouseCapsNotifications();
    }
    static void *queryInterface(PDMIBASE *pInterface, const char *pszIID)
    {
        PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
        if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
            return &pDrvIns->IBase;
        if (std::strcmp(pszIID, PDMIMOUSECONNECTOR_IID) == 0)
            return &PDMINS_2_DATA<DRVMAINMOUSE>(pDrvIns)->Connector;
        return nullptr;
    }
};

Mouse::~Mouse() = default;

HRESULT Mouse::init(Console *aParent)
{
    HRESULT hrc = ConsoleChild<quilapifake::IMouseNotImpl>::init(aParent);
    if (FAILED(hrc))
    {
        if (!aParent)
            reportAssertion("parent", __FILE__, __LINE__, "Mouse::init");
        return hrc;
    }
    hrc = mEventSource.createObject();
    if (SUCCEEDED(hrc))
        hrc = mEventSource->init();
    if (SUCCEEDED(hrc))
    {
        mpMouseEvent = std::make_unique<EventDesc>();
        hrc = mpMouseEvent->init(mEventSource, QuilEventType_OnGuestMouse, FALSE, 0, 0, 0, 0, 0);
    }
    return hrc;
}

void Mouse::uninit()
{
    {
        util::AutoWriteLock alock(this);
        for (DRVMAINMOUSE *&rpDrv : mpDrv)
        {
            if (rpDrv)
                rpDrv->pMouse = nullptr;
            rpDrv = nullptr;
        }
    }
    mpMouseEvent.reset();
    if (mEventSource)
        mEventSource->uninit();
    mEventSource.setNull();
    ConsoleChild<quilapifake::IMouseNotImpl>::uninit();
}

Mouse::Caps Mouse::queryCaps()
{
    util::AutoReadLock alock(this);
    Caps caps{};
    for (DRVMAINMOUSE *pDrv : mpDrv)
        if (pDrv)
        {
            caps.fDevAbs |= (pDrv->fModes & MOUSE_DEVCAP_ABSOLUTE) != 0;
            caps.fDevRel |= (pDrv->fModes & MOUSE_DEVCAP_RELATIVE) != 0;
        }
    caps.fVMMDevAbs = (mfVMMDevGuestCaps & VMMDEV_MOUSE_GUEST_CAN_ABSOLUTE) && caps.fDevRel;
    caps.fAbsSupported = caps.fDevAbs || caps.fVMMDevAbs;
    caps.fNeedsHostCursor = (mfVMMDevGuestCaps & VMMDEV_MOUSE_GUEST_NEEDS_HOST_CURSOR) != 0;
    return caps;
}

HRESULT Mouse::get_AbsoluteSupported(BOOL *aAbsoluteSupported)
{
    if (!aAbsoluteSupported)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aAbsoluteSupported = queryCaps().fAbsSupported;
    return S_OK;
}

HRESULT Mouse::get_RelativeSupported(BOOL *aRelativeSupported)
{
    if (!aRelativeSupported)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aRelativeSupported = queryCaps().fDevRel;
    return S_OK;
}

HRESULT Mouse::get_NeedsHostCursor(BOOL *aNeedsHostCursor)
{
    if (!aNeedsHostCursor)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aNeedsHostCursor = (mfVMMDevGuestCaps & VMMDEV_MOUSE_GUEST_NEEDS_HOST_CURSOR) != 0;
    return S_OK;
}

HRESULT Mouse::get_EventSource(IEventSource **aEventSource)
{
    if (HRESULT const hrc = outPointerCheck(aEventSource, "aEventSource"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    IEventSource *pSource = mEventSource;
    if (pSource)
        pSource->AddRef();
    *aEventSource = pSource;
    return S_OK;
}

void Mouse::onVMMDevGuestCapsChange(uint32_t fCaps)
{
    {
        util::AutoWriteLock alock(this);
        mfVMMDevGuestCaps = fCaps & MOUSE_GUEST_CAPS_MASK;
    }
    sendMouseCapsNotifications();
}

void Mouse::sendMouseCapsNotifications()
{
    Caps const caps = queryCaps();
    if (caps.fDevAbs)
        updateVMMDevMouseCaps(VMMDEV_MOUSE_HOST_HAS_ABS_DEV, 0);
    else
        updateVMMDevMouseCaps(0, VMMDEV_MOUSE_HOST_HAS_ABS_DEV);
    if (Console *pConsole = parent())
        pConsole->onMouseCapabilityChange(caps.fAbsSupported, caps.fDevRel, caps.fNeedsHostCursor);
}

HRESULT Mouse::updateVMMDevMouseCaps(uint32_t fCapsAdded, uint32_t fCapsRemoved)
{
    Console *pConsole = parent();
    VMMDev *pVMMDev = pConsole ? pConsole->getVMMDev() : nullptr;
    if (!pVMMDev)
        return E_FAIL;
    PDMIVMMDEVPORT *pPort = pVMMDev->getPort();
    if (!pPort)
        return reportAssertion("pVMMDevPort", __FILE__, __LINE__, "Mouse::updateVMMDevMouseCaps");
    int const vrc = pPort->pfnUpdateMouseCapabilities(pPort, fCapsAdded, fCapsRemoved);
    return RT_SUCCESS(vrc) ? S_OK : E_FAIL;
}

HRESULT Mouse::convertDisplayRes(LONG x, LONG y, int32_t *pxAdj, int32_t *pyAdj, bool *pfValid)
{
    Console *pConsole = parent();
    Display *pDisplay = pConsole ? pConsole->getDisplay() : nullptr;
    if (!pDisplay)
        return reportAssertion("pDisplay", __FILE__, __LINE__, "Mouse::convertDisplayRes");
    if (pfValid)
        *pfValid = true;
    if (mfVMMDevGuestCaps & MOUSE_GUEST_USES_EVENT)
    {
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        pDisplay->getFramebufferDimensions(&x1, &y1, &x2, &y2);
        *pxAdj = mouseScale(x, x1, x2);
        *pyAdj = mouseScale(y, y1, y2);
        if (pfValid && (*pxAdj < 0 || *pxAdj > 0xFFFF || *pyAdj < 0 || *pyAdj > 0xFFFF))
            *pfValid = false;
        return S_OK;
    }
    ULONG cx = 0, cy = 0, cBits = 0;
    if (HRESULT const hrc = pDisplay->GetScreenResolution(0, &cx, &cy, &cBits); FAILED(hrc))
        return hrc;
    // Signed 32-bit arithmetic, truncating toward zero: x = 0 gives a small negative value.
    *pxAdj = cx ? int32_t((int64_t(x) * 0xFFFF - 0xFFFF) / int64_t(cx)) : 0;
    *pyAdj = cy ? int32_t((int64_t(y) * 0xFFFF - 0xFFFF) / int64_t(cy)) : 0;
    return S_OK;
}

HRESULT Mouse::reportRelEventToMouseDev(int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons)
{
    PDMIMOUSEPORT *pUpPort = nullptr;
    {
        util::AutoReadLock alock(this);
        if (!dx && !dy && !dz && !dw && fButtons == mfLastButtons)
            return S_OK;
        for (DRVMAINMOUSE *pDrv : mpDrv)
            if (pDrv && (pDrv->fModes & MOUSE_DEVCAP_RELATIVE))
            {
                pUpPort = pDrv->pUpPort;
                break;
            }
    }
    if (!pUpPort)
        return S_OK;
    int const vrc = pUpPort->pfnPutEvent(pUpPort, dx, dy, dz, dw, fButtons);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not send the mouse event to the virtual mouse (%Rrc)", vrc);
    util::AutoWriteLock alock(this);
    mfLastButtons = fButtons;
    return S_OK;
}

HRESULT Mouse::reportAbsEventToMouseDev(int32_t x, int32_t y, int32_t dz, int32_t dw, uint32_t fButtons)
{
    if (uint32_t(x) > 0xFFFF || uint32_t(y) > 0xFFFF)
        return S_OK;
    PDMIMOUSEPORT *pUpPort = nullptr;
    {
        util::AutoReadLock alock(this);
        if (x == mcLastAbsX && y == mcLastAbsY && !dz && !dw && fButtons == mfLastButtons)
            return S_OK;
        for (DRVMAINMOUSE *pDrv : mpDrv)
            if (pDrv && (pDrv->fModes & MOUSE_DEVCAP_ABSOLUTE))
            {
                pUpPort = pDrv->pUpPort;
                break;
            }
    }
    if (!pUpPort)
        return S_OK;
    int const vrc = pUpPort->pfnPutEventAbs(pUpPort, uint32_t(x), uint32_t(y), dz, dw, fButtons);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not send the mouse event to the virtual mouse (%Rrc)", vrc);
    util::AutoWriteLock alock(this);
    mfLastButtons = fButtons;
    return S_OK;
}

HRESULT Mouse::reportAbsEventToVMMDev(int32_t x, int32_t y)
{
    Console *pConsole = parent();
    VMMDev *pVMMDev = pConsole ? pConsole->getVMMDev() : nullptr;
    if (!pVMMDev)
        return reportAssertion("pVMMDev", __FILE__, __LINE__, "Mouse::reportAbsEventToVMMDev");
    PDMIVMMDEVPORT *pPort = pVMMDev->getPort();
    if (!pPort)
        return reportAssertion("pVMMDevPort", __FILE__, __LINE__, "Mouse::reportAbsEventToVMMDev");
    {
        util::AutoReadLock alock(this);
        if (x == mcLastAbsX && y == mcLastAbsY)
            return S_OK;
    }
    int const vrc = pPort->pfnSetAbsoluteMouse(pPort, x, y);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not send the mouse event to the virtual mouse (%Rrc)", vrc);
    return S_OK;
}

HRESULT Mouse::reportAbsEvent(int32_t x, int32_t y, int32_t dz, int32_t dw, uint32_t fButtons, bool fUsesVMMDevEvent)
{
    HRESULT hrc;
    if (queryCaps().fVMMDevAbs)
    {
        bool fMoved;
        {
            util::AutoReadLock alock(this);
            fMoved = x != mcLastAbsX || y != mcLastAbsY;
        }
        int32_t dxWakeUp = 0;
        if (fMoved)
        {
            // A failed position report does not change the event's result.
            reportAbsEventToVMMDev(x, y);
            dxWakeUp = fUsesVMMDevEvent ? 0 : 1;
        }
        hrc = reportRelEventToMouseDev(dxWakeUp, 0, dz, dw, fButtons);
    }
    else
        hrc = reportAbsEventToMouseDev(x, y, dz, dw, fButtons);
    util::AutoWriteLock alock(this);
    mcLastAbsX = x;
    mcLastAbsY = y;
    return hrc;
}

void Mouse::fireMouseEvent(bool fAbsolute, LONG x, LONG y, LONG dz, LONG dw, LONG fButtons)
{
    // Events with buttons are never merged: each gets an object of its own.
    if (fButtons != 0)
    {
        EventDesc evDesc;
        if (SUCCEEDED(evDesc.init(mEventSource, QuilEventType_OnGuestMouse, BOOL(fAbsolute), x, y, dz, dw, fButtons)))
            evDesc.fire(0);
        return;
    }
    util::AutoWriteLock alock(this);
    if (mpMouseEvent
        && SUCCEEDED(mpMouseEvent->reinit(QuilEventType_OnGuestMouse, BOOL(fAbsolute), x, y, dz, dw, fButtons)))
        mpMouseEvent->fire(0);
}

namespace {

/**
 * A VM user for an event on its way to the devices: their ports go with the VM, which its
 * power-down destroys on another thread. None without a console; failed without a VM.
 */
std::optional<AutoVMUser> deviceUser(Console *pConsole)
{
    if (!pConsole)
        return std::nullopt;
    return std::optional<AutoVMUser>(std::in_place, pConsole, true /*fQuiet*/);
}

} // namespace

HRESULT Mouse::PutMouseEvent(LONG aDx, LONG aDy, LONG aDz, LONG aDw, LONG aButtonState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    quilcLogRel3("%s: dx=%d, dy=%d, dz=%d, dw=%d\n", "Mouse::PutMouseEvent", aDx, aDy, aDz, aDw);
    HRESULT hrc = S_OK;
    if (std::optional<AutoVMUser> const vmUser = deviceUser(parent()); vmUser && vmUser->isOk())
    {
        updateVMMDevMouseCaps(0, VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE);
        hrc = reportRelEventToMouseDev(aDx, aDy, aDz, aDw, mouseButtonsToDevice(aButtonState));
    }
    fireMouseEvent(false, aDx, aDy, aDz, aDw, aButtonState);
    return hrc;
}

HRESULT Mouse::PutMouseEventAbsolute(LONG aX, LONG aY, LONG aDz, LONG aDw, LONG aButtonState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    quilcLogRel3("%s: x=%d, y=%d, dz=%d, dw=%d, buttonState=0x%x\n", "Mouse::PutMouseEventAbsolute", aX, aY, aDz, aDw,
                 aButtonState);
    int32_t xAdj = 0, yAdj = 0;
    bool fValid = true;
    if (HRESULT const hrc = convertDisplayRes(aX, aY, &xAdj, &yAdj, &fValid); FAILED(hrc))
        return hrc;
    std::optional<AutoVMUser> const vmUser = deviceUser(parent());
    bool const fDevices = vmUser && vmUser->isOk();
    if (fDevices)
        updateVMMDevMouseCaps(VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE, 0);
    if (!fValid)
        return S_OK;
    HRESULT const hrc = fDevices ? reportAbsEvent(xAdj, yAdj, aDz, aDw, mouseButtonsToDevice(aButtonState),
                                                  (mfVMMDevGuestCaps & MOUSE_GUEST_USES_EVENT) != 0)
                                 : S_OK;
    fireMouseEvent(true, aX, aY, aDz, aDw, aButtonState);
    return hrc;
}

int Mouse::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (int const vrc = quilcDrvCheckFrame(pDrvIns, pCfg, fFlags, "Mouse::drvConstruct"); RT_FAILURE(vrc))
        return vrc;
    auto *pDrv = PDMINS_2_DATA<DRVMAINMOUSE>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = MouseConnector::queryInterface;
    pDrv->Connector = {MouseConnector::reportModes};
    pDrv->pUpPort = PDMIBASE_QUERY_INTERFACE<PDMIMOUSEPORT>(pDrvIns->pUpBase, PDMIMOUSEPORT_IID);
    if (!pDrv->pUpPort)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    void *pvObject = nullptr;
    if (int const vrc = CFGMR3QueryPtr(pCfg, "Object", &pvObject); RT_FAILURE(vrc))
        return vrc;
    auto *pMouse = static_cast<Mouse *>(static_cast<DriverLinkTarget *>(pvObject));
    if (!pMouse)
        return VERR_INVALID_PARAMETER;
    util::AutoWriteLock alock(pMouse);
    if (!quilcDrvSlotFill(pMouse->mpDrv, pDrv))
        return VERR_NO_MORE_HANDLES;
    pDrv->pMouse = pMouse;
    return VINF_SUCCESS;
}

void Mouse::drvDestruct(PDMDRVINS *pDrvIns)
{
    if (!quilcDrvVersionsOk(pDrvIns))
        return;
    auto *pDrv = PDMINS_2_DATA<DRVMAINMOUSE>(pDrvIns);
    Mouse *pMouse = pDrv->pMouse;
    if (!pMouse)
        return;
    util::AutoWriteLock alock(pMouse);
    quilcDrvSlotClear(pMouse->mpDrv, pDrv);
    pDrv->pMouse = nullptr;
}
