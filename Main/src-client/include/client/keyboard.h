// Keyboard: the keyboard through which clients type into the VM. Up to two "MainKeyboard"
// drivers (a PS/2 and a USB keyboard, say) link to it; scancodes go to the one the guest made
// active, and every batch is announced on the keyboard's own event source.
#pragma once

#include <client/console-child.h>
#include <client/driver-link.h>

#include <glue/com-ptr.h>

#include <QuilAPINotImpl.h>

#include <cstdint>

class EventSource;
struct CFGMNODE;
struct PDMDRVINS;
struct DRVMAINKEYBOARD;

class Keyboard : public ConsoleChild<quilapifake::IKeyboardNotImpl>, public DriverLinkTarget
{
public:
    QUIL_API_OBJECT(Keyboard, IKeyboard)

    /** The driver slots a keyboard has. */
    static constexpr unsigned kcMaxDrivers = 2;

    HRESULT init(Console *aParent);
    void uninit() override;

    HRESULT get_EventSource(IEventSource **aEventSource) override;
    HRESULT PutScancode(LONG aScancode) override;
    HRESULT PutScancodes(SAFEARRAY *aScancodes, ULONG *aCodesStored) override;
    HRESULT PutCAD() override;

    // The "MainKeyboard" driver's callbacks (registration record in driver-registration.cpp).
    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);

protected:
    Keyboard() = default;
    ~Keyboard() override = default;

private:
    friend struct KeyboardConnector;

    DRVMAINKEYBOARD *mpDrv[kcMaxDrivers] = {};
    ComObjPtr<EventSource> mEventSource;
};
