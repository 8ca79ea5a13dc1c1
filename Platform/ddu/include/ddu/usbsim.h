// The simulated USB monitor behind the USB library: a table of devices that tests plug,
// unplug and change. A device the filters hand over (at its plug and at USBLibRunFilters)
// vanishes from one USBLibGetDevices and comes back in the next under its new owner, at a new
// address unless asked to keep it. Every change wakes USBLibWaitChange.
//
// When QUIL_USBSIM_SOCKET names a path at the first USBLibInit, the same operations are also
// served there as text lines, one request and one answer a line:
//   plug <key>=<value> ...   keys vendor, product, rev, usb (hexadecimal), class, subclass,
//                            protocol, bus, port, speed, state, keepaddr, nostrings (numbers),
//                            manufacturer, name, serial (texts, no blanks); "ok <handle>"
//   unplug <handle>          "ok"
//   hoststate <handle> <n>   the host driver's state 1 to 4; "ok"
//   elsewhere <handle> <0|1> whether another program holds the device; "ok"
// Any failure answers "error <text>".
#pragma once

#include <ddu/usblib.h>

#include <cstdint>
#include <string>

namespace usbsim {

struct Device
{
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint16_t bcdUSB = 0x0200;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bBus = 1;
    uint8_t bPort = 1;
    USBDEVICESPEED enmSpeed = USBDEVICESPEED_HIGH;
    /** The host driver's state: 1 to 4. */
    USBDEVICESTATE enmHostState = USBDEVICESTATE_UNUSED;
    std::string strManufacturer; ///< empty: the device has none
    std::string strProduct;
    std::string strSerialNumber;
    /** A hand-over keeps the address. */
    bool fKeepAddress = false;
    /** After a hand-over the device is listed once without its strings. */
    bool fNoStringsFirst = false;
};

/** Plugs a device; the handle names it from then on (never 0). */
uint32_t plug(const Device &aDevice);
/** VERR_NOT_FOUND for an unknown handle. */
int unplug(uint32_t uHandle);
/** The host driver's new state (1 to 4, else VERR_INVALID_PARAMETER); a device not held changes at once. */
int setHostState(uint32_t uHandle, USBDEVICESTATE enmState);
/** Another program holds the device: a capture of it fails with VERR_SHARING_VIOLATION. */
int setHeldElsewhere(uint32_t uHandle, bool fHeld);
/** Unplugs everything and clears the hooks below. */
void reset();

// Test hooks.
/** USBLibInit fails with vrc (success: it works again). */
void failInit(int vrc);
/** USBLibAddFilter refuses every filter. */
void refuseFilters(bool fRefuse);
/** USBLibRunFilters fails with vrc (after it has applied nothing). */
void failRunFilters(int vrc);
/** USBLibWaitChange blocks, deaf to interruptions, until released. */
void hangWaits(bool fHang);
/** How many waits block in hangWaits now. */
size_t hangingWaits();
/** How many USBLibGetDevices listings have shown the device (also after its unplug). */
uint32_t timesListed(uint32_t uHandle);
/** The library calls since the last take, a line each ("add <type> <fields set>...", "remove", "run"). */
std::string takeCalls();
/** The number of filters the library holds. */
size_t filterCount();

} // namespace usbsim
