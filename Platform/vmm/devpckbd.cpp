// The keyboard and mouse device "pckbd": the keyboard on LUN 0, the PS/2 mouse (relative events
// only) on LUN 1. Events go to the guest, which reports LEDs, activity and modes back through
// the drivers' connectors.
#include "devices-internal.h"

#include <rt/err.h>

#include <cstring>

namespace {

PcKbdDevice *kbdOf(PDMIKEYBOARDPORT *p) { return OwnedIf<PDMIKEYBOARDPORT, PcKbdDevice>::of(p); }
PcKbdDevice *mouseOf(PDMIMOUSEPORT *p) { return OwnedIf<PDMIMOUSEPORT, PcKbdDevice>::of(p); }

FakeGuest *guestOf(PcKbdDevice *pThis)
{
    return fakeGuestOf(pThis->vm());
}

int kbdPutEvent(PDMIKEYBOARDPORT *pInterface, uint8_t u8KeyCode)
{
    FakeGuest *pGuest = guestOf(kbdOf(pInterface));
    return pGuest ? fakeGuestKeyboardEvent(pGuest, u8KeyCode) : VERR_INVALID_STATE;
}

int mousePutEvent(PDMIMOUSEPORT *pInterface, int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons)
{
    FakeGuest *pGuest = guestOf(mouseOf(pInterface));
    return pGuest ? fakeGuestMouseEvent(pGuest, dx, dy, dz, dw, fButtons) : VERR_INVALID_STATE;
}

int mousePutEventAbs(PDMIMOUSEPORT *, uint32_t, uint32_t, int32_t, int32_t, uint32_t)
{
    return VERR_NOT_SUPPORTED;   // a PS/2 mouse has no absolute mode
}

} // namespace

const PDMDEVREG g_DevicePcKbd = pdmR3BehaviourDeviceReg("pckbd", 2, "Keyboard (LUN 0) and PS/2 mouse (LUN 1).",
                                                         pdmR3BehaviourConstruct<PcKbdDevice>);

PcKbdDevice::PcKbdDevice(PPDMDEVINS pDevInsNew) : pDevIns(pDevInsNew)
{
    kbdPort = {{kbdPutEvent}, this};
    mousePort = {{mousePutEvent, mousePutEventAbs}, this};
}

void *PcKbdDevice::queryInterface(const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMIKEYBOARDPORT_IID))
        return &kbdPort;
    if (!std::strcmp(pszIID, PDMIMOUSEPORT_IID))
        return &mousePort;
    return nullptr;
}
