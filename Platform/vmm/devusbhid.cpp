// The USB input devices a configuration lists under "USB": "HidKeyboard" and "HidMouse" (with
// "Absolute" 1 a tablet, which takes positions only; else a mouse, which takes movements only),
// one keyboard or pointer on LUN 0 each, plugged into the controllers' root hubs. Their events
// reach the same fake guest as those of "pckbd"; each device counts what it took, so that tests
// see which device the console chose. A USB device is active once it is plugged: the guest
// configures it at once.
#include "devices-internal.h"

#include <vmm/vmm-testhooks.h>

#include <atomic>
#include <cstring>

namespace {

struct UsbHidDevice final : PdmDevBehaviour
{
    PPDMDEVINS pDevIns = nullptr;
    bool fAbsolute = false;
    std::atomic<uint32_t> cEvents{0};
    OwnedIf<PDMIKEYBOARDPORT, UsbHidDevice> kbdPort{};
    OwnedIf<PDMIMOUSEPORT, UsbHidDevice> mousePort{};

    explicit UsbHidDevice(PPDMDEVINS pDevInsNew);
    void *queryInterface(const char *pszIID) override;
    bool isKeyboard() const { return !std::strcmp(pDevIns->pReg->szName, "HidKeyboard"); }
    FakeGuest *guest() { return fakeGuestOf(pDevIns->pHlpR3->pfnGetVM(pDevIns)); }
};

UsbHidDevice *hidOf(PDMIKEYBOARDPORT *p) { return OwnedIf<PDMIKEYBOARDPORT, UsbHidDevice>::of(p); }
UsbHidDevice *hidOf(PDMIMOUSEPORT *p) { return OwnedIf<PDMIMOUSEPORT, UsbHidDevice>::of(p); }

/** Counts an event the guest took. */
int hidCounted(UsbHidDevice *pThis, int rc)
{
    if (RT_SUCCESS(rc))
        pThis->cEvents++;
    return rc;
}

int hidKbdPutEvent(PDMIKEYBOARDPORT *pInterface, uint8_t u8KeyCode)
{
    UsbHidDevice *pThis = hidOf(pInterface);
    FakeGuest *pGuest = pThis->guest();
    return hidCounted(pThis, pGuest ? fakeGuestKeyboardEvent(pGuest, u8KeyCode) : VERR_INVALID_STATE);
}

int hidMousePutEvent(PDMIMOUSEPORT *pInterface, int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons)
{
    UsbHidDevice *pThis = hidOf(pInterface);
    if (pThis->fAbsolute)
        return VERR_NOT_SUPPORTED;
    FakeGuest *pGuest = pThis->guest();
    return hidCounted(pThis, pGuest ? fakeGuestMouseEvent(pGuest, dx, dy, dz, dw, fButtons) : VERR_INVALID_STATE);
}

int hidMousePutEventAbs(PDMIMOUSEPORT *pInterface, uint32_t x, uint32_t y, int32_t, int32_t, uint32_t)
{
    UsbHidDevice *pThis = hidOf(pInterface);
    if (!pThis->fAbsolute)
        return VERR_NOT_SUPPORTED;
    FakeGuest *pGuest = pThis->guest();
    return hidCounted(pThis, pGuest ? fakeGuestSetAbsoluteMouse(pGuest, int32_t(x), int32_t(y)) : VERR_INVALID_STATE);
}

/** Plugged and configured: the keyboard is active, the pointer tells its mode. */
int hidInitComplete(PPDMDEVINS pDevIns)
{
    auto *pThis = static_cast<UsbHidDevice *>(*PDMDEVINS_2_DATA<PdmDevBehaviour *>(pDevIns));
    if (pThis->isKeyboard())
    {
        if (auto *pConn = static_cast<PDMIKEYBOARDCONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 0, PDMIKEYBOARDCONNECTOR_IID)))
            pConn->pfnSetActive(pConn, true);
    }
    else if (auto *pConn = static_cast<PDMIMOUSECONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 0, PDMIMOUSECONNECTOR_IID)))
        pConn->pfnReportModes(pConn, !pThis->fAbsolute, pThis->fAbsolute);
    return VINF_SUCCESS;
}

PDMDEVREG hidRecord(const char *pszName, const char *pszDescription)
{
    PDMDEVREG reg = pdmR3BehaviourDeviceReg(pszName, 1, pszDescription, pdmR3BehaviourConstruct<UsbHidDevice>);
    reg.cMaxInstances = UINT32_MAX;
    reg.pfnInitComplete = hidInitComplete;
    return reg;
}

} // namespace

const PDMDEVREG g_DeviceUsbHidKeyboard = hidRecord("HidKeyboard", "USB keyboard (LUN 0).");
const PDMDEVREG g_DeviceUsbHidMouse = hidRecord("HidMouse", "USB mouse or tablet (LUN 0).");

UsbHidDevice::UsbHidDevice(PPDMDEVINS pDevInsNew) : pDevIns(pDevInsNew)
{
    uint64_t u64Absolute = 0;
    CFGMR3QueryInteger(pDevIns->pCfg, "Absolute", &u64Absolute);   // missing: a mouse
    fAbsolute = u64Absolute != 0;
    kbdPort = {{hidKbdPutEvent}, this};
    mousePort = {{hidMousePutEvent, hidMousePutEventAbs}, this};
}

void *UsbHidDevice::queryInterface(const char *pszIID)
{
    if (isKeyboard() && !std::strcmp(pszIID, PDMIKEYBOARDPORT_IID))
        return &kbdPort;
    if (!isKeyboard() && !std::strcmp(pszIID, PDMIMOUSEPORT_IID))
        return &mousePort;
    return nullptr;
}

int VMMTestUsbHidEvents(PVM pVM, const char *pszDevice, unsigned iInstance, uint32_t *pcEvents)
{
    if (!pszDevice || !pcEvents)
        return VERR_INVALID_PARAMETER;
    PdmDevice *pDev = pdmR3FindDevice(pVM, pszDevice, iInstance);
    auto *pThis = pdmDevBehaviour<UsbHidDevice>(pDev, !std::strcmp(pszDevice, "HidKeyboard") ? &g_DeviceUsbHidKeyboard
                                                                                             : &g_DeviceUsbHidMouse);
    if (!pThis)
        return VERR_PDM_DEVICE_NOT_FOUND;
    *pcEvents = pThis->cEvents;
    return VINF_SUCCESS;
}
