// Mouse: the mouse through which clients point into the VM. Up to three "MainMouse" drivers
// (the PS/2 mouse and USB pointing devices) link to it; when the guest's integration software
// takes absolute positions they go to the integration device instead, with a small wake-up event
// on the relative device. Host and guest pointer capabilities are kept in step and announced.
#pragma once

#include <client/console-child.h>
#include <client/driver-link.h>

#include <glue/com-ptr.h>

#include <QuilAPINotImpl.h>

#include <cstdint>
#include <memory>

class EventSource;
struct CFGMNODE;
struct PDMDRVINS;
struct DRVMAINMOUSE;
class EventDesc;

/** The guest capability bits the mouse keeps of what the integration device reports. */
inline constexpr uint32_t MOUSE_GUEST_CAPS_MASK = 0x15;

class Mouse : public ConsoleChild<quilapifake::IMouseNotImpl>, public DriverLinkTarget
{
public:
    QUIL_API_OBJECT(Mouse, IMouse)

    /** The driver slots a mouse has. */
    static constexpr unsigned kcMaxDrivers = 3;

    HRESULT init(Console *aParent);
    void uninit() override;

    HRESULT get_AbsoluteSupported(BOOL *aAbsoluteSupported) override;
    HRESULT get_RelativeSupported(BOOL *aRelativeSupported) override;
    HRESULT get_NeedsHostCursor(BOOL *aNeedsHostCursor) override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;
    HRESULT PutMouseEvent(LONG aDx, LONG aDy, LONG aDz, LONG aDw, LONG aButtonState) override;
    HRESULT PutMouseEventAbsolute(LONG aX, LONG aY, LONG aDz, LONG aDw, LONG aButtonState) override;

    /** The integration device's report of the guest's capabilities (already masked). */
    void onVMMDevGuestCapsChange(uint32_t fCaps);

    // The "MainMouse" driver's callbacks (registration record in driver-registration.cpp).
    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);

protected:
    Mouse() = default;
    ~Mouse() override;

private:
    friend struct MouseConnector;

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
    void fireMouseEvent(bool fAbsolute, LONG x, LONG y, LONG dz, LONG dw, LONG fButtons);

    DRVMAINMOUSE *mpDrv[kcMaxDrivers] = {};
    uint32_t mfVMMDevGuestCaps = 0;
    int32_t mcLastAbsX = 0x8000;
    int32_t mcLastAbsY = 0x8000;
    uint32_t mfLastButtons = 0;
    ComObjPtr<EventSource> mEventSource;
    std::unique_ptr<EventDesc> mpMouseEvent; ///< the reusable event for motion without buttons
};
