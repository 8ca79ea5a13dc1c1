// MouseT's logic and its "MainMouse" driver: relative and absolute events to the pointing
// devices or, when the guest's integration software takes positions, to the integration
// device; the capabilities of host, guest and devices kept in step. A program that builds the
// mouse includes this once with its base class and instantiates MouseT there.
#pragma once

#include <client/mouse-core.h>

#include "console-log.h"

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdminput.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

#include <cstddef>
#include <cstring>

/** The driver's instance data, in this order. */
struct DRVMAINMOUSE
{
    DriverLinkTarget *pMouse;            ///< cleared by the mouse's uninit
    PDMIMOUSEPORT *pUpPort;
    PDMIMOUSECONNECTOR Connector;
    uint32_t fModes;                     ///< MOUSE_DEVCAP_*
};

namespace mouseimpl {

inline constexpr uint32_t MOUSE_DEVCAP_RELATIVE = 0x1;
inline constexpr uint32_t MOUSE_DEVCAP_ABSOLUTE = 0x2;
/** The guest takes positions through device events and spans every screen. */
inline constexpr uint32_t MOUSE_GUEST_USES_EVENT = 0x10;

inline DRVMAINMOUSE *mouseDrvOf(PDMIMOUSECONNECTOR *pInterface)
{
    return reinterpret_cast<DRVMAINMOUSE *>(reinterpret_cast<char *>(pInterface) - offsetof(DRVMAINMOUSE, Connector));
}

/** A screen coordinate (1-based) to the device range over [lo, hi]; 0 for an empty range. */
inline int32_t mouseScale(int32_t v, int32_t lo, int32_t hi)
{
    if (lo == hi)
        return 0;
    return int32_t(int64_t(v - lo - 1) * 0xFFFF / (hi - lo));
}

} // namespace mouseimpl

/** The device's report of its modes, from the monitor's threads. */
template <class Base>
void MouseT<Base>::drvReportModes(PDMIMOUSECONNECTOR *pInterface, bool fRelative, bool fAbsolute)
{
    using namespace mouseimpl;
    DRVMAINMOUSE *pDrv = mouseDrvOf(pInterface);
    auto *pMouse = static_cast<MouseT *>(pDrv->pMouse);
    if (!pMouse)
        return;
    {
        typename Base::WriteLock alock(pMouse);
        pDrv->fModes = (fRelative ? MOUSE_DEVCAP_RELATIVE : 0) | (fAbsolute ? MOUSE_DEVCAP_ABSOLUTE : 0);
    }
    pMouse->sendMouseCapsNotifications();
}

template <class Base>
void *MouseT<Base>::drvQueryInterface(PDMIBASE *pInterface, const char *pszIID)
{
    PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
        return &pDrvIns->IBase;
    if (std::strcmp(pszIID, PDMIMOUSECONNECTOR_IID) == 0)
        return &PDMINS_2_DATA<DRVMAINMOUSE>(pDrvIns)->Connector;
    return nullptr;
}

template <class Base>
MouseT<Base>::~MouseT() = default;

template <class Base>
void MouseT<Base>::uninit()
{
    {
        typename Base::WriteLock alock(this);
        for (DRVMAINMOUSE *&rpDrv : mpDrv)
        {
            if (rpDrv)
                rpDrv->pMouse = nullptr;
            rpDrv = nullptr;
        }
    }
    Base::uninit();
}

template <class Base>
typename MouseT<Base>::Caps MouseT<Base>::queryCaps()
{
    using namespace mouseimpl;
    typename Base::ReadLock alock(this);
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

template <class Base>
HRESULT MouseT<Base>::get_AbsoluteSupported(BOOL *aAbsoluteSupported)
{
    if (!aAbsoluteSupported)
        return E_POINTER;
    typename Base::Caller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aAbsoluteSupported = queryCaps().fAbsSupported;
    return S_OK;
}

template <class Base>
HRESULT MouseT<Base>::get_RelativeSupported(BOOL *aRelativeSupported)
{
    if (!aRelativeSupported)
        return E_POINTER;
    typename Base::Caller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aRelativeSupported = queryCaps().fDevRel;
    return S_OK;
}

template <class Base>
HRESULT MouseT<Base>::get_NeedsHostCursor(BOOL *aNeedsHostCursor)
{
    if (!aNeedsHostCursor)
        return E_POINTER;
    typename Base::Caller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aNeedsHostCursor = (mfVMMDevGuestCaps & VMMDEV_MOUSE_GUEST_NEEDS_HOST_CURSOR) != 0;
    return S_OK;
}

template <class Base>
void MouseT<Base>::onVMMDevGuestCapsChange(uint32_t fCaps)
{
    {
        typename Base::WriteLock alock(this);
        mfVMMDevGuestCaps = fCaps & MOUSE_GUEST_CAPS_MASK;
    }
    sendMouseCapsNotifications();
}

template <class Base>
void MouseT<Base>::sendMouseCapsNotifications()
{
    Caps const caps = queryCaps();
    if (caps.fDevAbs)
        updateVMMDevMouseCaps(VMMDEV_MOUSE_HOST_HAS_ABS_DEV, 0);
    else
        updateVMMDevMouseCaps(0, VMMDEV_MOUSE_HOST_HAS_ABS_DEV);
    this->onCapabilityChange(caps.fAbsSupported, caps.fDevRel, caps.fNeedsHostCursor);
}

template <class Base>
HRESULT MouseT<Base>::updateVMMDevMouseCaps(uint32_t fCapsAdded, uint32_t fCapsRemoved)
{
    PDMIVMMDEVPORT *pPort = this->vmmDevPort();
    if (!pPort)
        return E_FAIL;
    int const vrc = pPort->pfnUpdateMouseCapabilities(pPort, fCapsAdded, fCapsRemoved);
    return RT_SUCCESS(vrc) ? S_OK : E_FAIL;
}

template <class Base>
HRESULT MouseT<Base>::convertDisplayRes(LONG x, LONG y, int32_t *pxAdj, int32_t *pyAdj, bool *pfValid)
{
    using namespace mouseimpl;
    auto *pDisplay = this->display();
    if (!pDisplay)
        return this->assertionFailed("pDisplay", __FILE__, __LINE__, "Mouse::convertDisplayRes");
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

template <class Base>
HRESULT MouseT<Base>::reportRelEventToMouseDev(int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons)
{
    using namespace mouseimpl;
    PDMIMOUSEPORT *pUpPort = nullptr;
    {
        typename Base::ReadLock alock(this);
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
        return this->deviceError(vrc);
    typename Base::WriteLock alock(this);
    mfLastButtons = fButtons;
    return S_OK;
}

template <class Base>
HRESULT MouseT<Base>::reportAbsEventToMouseDev(int32_t x, int32_t y, int32_t dz, int32_t dw, uint32_t fButtons)
{
    using namespace mouseimpl;
    if (uint32_t(x) > 0xFFFF || uint32_t(y) > 0xFFFF)
        return S_OK;
    PDMIMOUSEPORT *pUpPort = nullptr;
    {
        typename Base::ReadLock alock(this);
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
        return this->deviceError(vrc);
    typename Base::WriteLock alock(this);
    mfLastButtons = fButtons;
    return S_OK;
}

template <class Base>
HRESULT MouseT<Base>::reportAbsEventToVMMDev(int32_t x, int32_t y)
{
    PDMIVMMDEVPORT *pPort = this->vmmDevPort();
    if (!pPort)
        return this->assertionFailed("pVMMDevPort", __FILE__, __LINE__, "Mouse::reportAbsEventToVMMDev");
    {
        typename Base::ReadLock alock(this);
        if (x == mcLastAbsX && y == mcLastAbsY)
            return S_OK;
    }
    int const vrc = pPort->pfnSetAbsoluteMouse(pPort, x, y);
    if (RT_FAILURE(vrc))
        return this->deviceError(vrc);
    return S_OK;
}

template <class Base>
HRESULT MouseT<Base>::reportAbsEvent(int32_t x, int32_t y, int32_t dz, int32_t dw, uint32_t fButtons,
                                     bool fUsesVMMDevEvent)
{
    HRESULT hrc;
    if (queryCaps().fVMMDevAbs)
    {
        bool fMoved;
        {
            typename Base::ReadLock alock(this);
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
    typename Base::WriteLock alock(this);
    mcLastAbsX = x;
    mcLastAbsY = y;
    return hrc;
}

template <class Base>
HRESULT MouseT<Base>::PutMouseEvent(LONG aDx, LONG aDy, LONG aDz, LONG aDw, LONG aButtonState)
{
    typename Base::Caller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    quilcLogRel3("%s: dx=%d, dy=%d, dz=%d, dw=%d\n", "Mouse::PutMouseEvent", aDx, aDy, aDz, aDw);
    HRESULT hrc = S_OK;
    if (typename Base::DeviceUser const vmUser(this->parent()); vmUser.isOk())
    {
        updateVMMDevMouseCaps(0, VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE);
        hrc = reportRelEventToMouseDev(aDx, aDy, aDz, aDw, Base::buttonsToDevice(aButtonState));
    }
    this->fireMouseEvent(false, aDx, aDy, aDz, aDw, aButtonState);
    return hrc;
}

template <class Base>
HRESULT MouseT<Base>::PutMouseEventAbsolute(LONG aX, LONG aY, LONG aDz, LONG aDw, LONG aButtonState)
{
    using namespace mouseimpl;
    typename Base::Caller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    quilcLogRel3("%s: x=%d, y=%d, dz=%d, dw=%d, buttonState=0x%x\n", "Mouse::PutMouseEventAbsolute", aX, aY, aDz, aDw,
                 aButtonState);
    int32_t xAdj = 0, yAdj = 0;
    bool fValid = true;
    if (HRESULT const hrc = convertDisplayRes(aX, aY, &xAdj, &yAdj, &fValid); FAILED(hrc))
        return hrc;
    typename Base::DeviceUser const vmUser(this->parent());
    bool const fDevices = vmUser.isOk();
    if (fDevices)
        updateVMMDevMouseCaps(VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE, 0);
    if (!fValid)
        return S_OK;
    HRESULT const hrc = fDevices ? reportAbsEvent(xAdj, yAdj, aDz, aDw, Base::buttonsToDevice(aButtonState),
                                                  (mfVMMDevGuestCaps & MOUSE_GUEST_USES_EVENT) != 0)
                                 : S_OK;
    this->fireMouseEvent(true, aX, aY, aDz, aDw, aButtonState);
    return hrc;
}

template <class Base>
int MouseT<Base>::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (int const vrc = quilcDrvCheckFrame(pDrvIns, pCfg, fFlags, "Mouse::drvConstruct"); RT_FAILURE(vrc))
        return vrc;
    auto *pDrv = PDMINS_2_DATA<DRVMAINMOUSE>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = drvQueryInterface;
    pDrv->Connector = {drvReportModes};
    pDrv->pUpPort = PDMIBASE_QUERY_INTERFACE<PDMIMOUSEPORT>(pDrvIns->pUpBase, PDMIMOUSEPORT_IID);
    if (!pDrv->pUpPort)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    void *pvObject = nullptr;
    if (int const vrc = CFGMR3QueryPtr(pCfg, "Object", &pvObject); RT_FAILURE(vrc))
        return vrc;
    auto *pMouse = static_cast<MouseT *>(static_cast<DriverLinkTarget *>(pvObject));
    if (!pMouse)
        return VERR_INVALID_PARAMETER;
    typename Base::WriteLock alock(pMouse);
    if (!quilcDrvSlotFill(pMouse->mpDrv, pDrv))
        return VERR_NO_MORE_HANDLES;
    pDrv->pMouse = pMouse;
    return VINF_SUCCESS;
}

template <class Base>
void MouseT<Base>::drvDestruct(PDMDRVINS *pDrvIns)
{
    if (!quilcDrvVersionsOk(pDrvIns))
        return;
    auto *pDrv = PDMINS_2_DATA<DRVMAINMOUSE>(pDrvIns);
    auto *pMouse = static_cast<MouseT *>(pDrv->pMouse);
    if (!pMouse)
        return;
    typename Base::WriteLock alock(pMouse);
    quilcDrvSlotClear(pMouse->mpDrv, pDrv);
    pDrv->pMouse = nullptr;
}
