// MouseT: the mouse's logic, shared by every program that builds the mouse object. Up to three
// "MainMouse" drivers (the PS/2 mouse and USB pointing devices) link to it; when the guest's
// integration software takes absolute positions they go to the integration device instead,
// with a small wake-up event on the relative device. Host and guest pointer capabilities are
// kept in step and announced.
//
// How the object lives in its program (a component object of the console, or a plain object
// over stubs) is the base class it takes; the logic is the same over either.
#pragma once

#include <client/driver-link.h>

#include <com/hresult.h>
#include <com/types.h>

#include <cstdint>

struct CFGMNODE;
struct PDMDRVINS;
struct PDMIBASE;
struct PDMIMOUSECONNECTOR;
struct DRVMAINMOUSE;

/** The guest capability bits the mouse keeps of what the integration device reports. */
inline constexpr uint32_t MOUSE_GUEST_CAPS_MASK = 0x15;

/**
 * The mouse over Base, which gives:
 * - Parent, init(Parent *) (E_INVALIDARG without a parent), uninit() and parent();
 * - Caller, ReadLock and WriteLock, each constructed with the object (Caller::rc() admits the call);
 * - DeviceUser, constructed with the parent, isOk() while the devices may be called;
 * - display() and vmmDevPort(), reached through the parent (null when there is none);
 * - onCapabilityChange(fAbsolute, fRelative, fNeedsHostCursor) and
 *   fireMouseEvent(fAbsolute, x, y, dz, dw, buttonState), after an event was passed on;
 * - static buttonsToDevice(buttonState), deviceError(vrc) for a failed hand-over to a device,
 *   and assertionFailed(expression, file, line, function).
 */
template <class Base>
class MouseT : public Base, public DriverLinkTarget
{
public:
    /** The driver slots a mouse has. */
    static constexpr unsigned kcMaxDrivers = 3;

    /** Empties the driver slots, then the base forgets the parent. */
    void uninit();

    HRESULT get_AbsoluteSupported(BOOL *aAbsoluteSupported);
    HRESULT get_RelativeSupported(BOOL *aRelativeSupported);
    HRESULT get_NeedsHostCursor(BOOL *aNeedsHostCursor);
    HRESULT PutMouseEvent(LONG aDx, LONG aDy, LONG aDz, LONG aDw, LONG aButtonState);
    HRESULT PutMouseEventAbsolute(LONG aX, LONG aY, LONG aDz, LONG aDw, LONG aButtonState);

    /** The integration device's report of the guest's capabilities (already masked). */
    void onVMMDevGuestCapsChange(uint32_t fCaps);

    // The "MainMouse" driver's callbacks.
    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);

protected:
    MouseT() = default;
    ~MouseT();

    uint32_t mfVMMDevGuestCaps = 0;

private:
    struct Caps
    {
        bool fDevAbs, fDevRel, fVMMDevAbs, fAbsSupported, fNeedsHostCursor;
    };
    Caps queryCaps();
    void sendMouseCapsNotifications();
    HRESULT updateVMMDevMouseCaps(uint32_t fCapsAdded, uint32_t fCapsRemoved);
    HRESULT convertDisplayRes(LONG x, LONG y, int32_t *pxAdj, int32_t *pyAdj, bool *pfValid);
    HRESULT reportRelEventToMouseDev(int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons);
    HRESULT reportAbsEventToMouseDev(int32_t x, int32_t y, int32_t dz, int32_t dw, uint32_t fButtons);
    HRESULT reportAbsEventToVMMDev(int32_t x, int32_t y);
    HRESULT reportAbsEvent(int32_t x, int32_t y, int32_t dz, int32_t dw, uint32_t fButtons, bool fUsesVMMDevEvent);

    static void drvReportModes(PDMIMOUSECONNECTOR *pInterface, bool fRelative, bool fAbsolute);
    static void *drvQueryInterface(PDMIBASE *pInterface, const char *pszIID);

    DRVMAINMOUSE *mpDrv[kcMaxDrivers] = {};
    int32_t mcLastAbsX = 0x8000;
    int32_t mcLastAbsY = 0x8000;
    uint32_t mfLastButtons = 0;
};
