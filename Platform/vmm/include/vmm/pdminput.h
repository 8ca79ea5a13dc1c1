// The keyboard and mouse device ("pckbd") and the drivers below it: the ports the device
// offers (events towards the guest) and the connectors the drivers offer (reports from it).
#pragma once

#include <vmm/pdmifs.h>

/** Mouse button bits of the device events. */
inline constexpr uint32_t PDMIMOUSEPORT_BUTTON_LEFT = 0x01;
inline constexpr uint32_t PDMIMOUSEPORT_BUTTON_RIGHT = 0x02;
inline constexpr uint32_t PDMIMOUSEPORT_BUTTON_MIDDLE = 0x04;

/** Keyboard LED bits the device reports. */
inline constexpr uint32_t PDMKEYBLEDS_NUMLOCK = 0x1;
inline constexpr uint32_t PDMKEYBLEDS_CAPSLOCK = 0x2;
inline constexpr uint32_t PDMKEYBLEDS_SCROLLLOCK = 0x4;

struct PDMIKEYBOARDPORT
{
    /** One byte of a set-1 scancode sequence. */
    int (*pfnPutEvent)(PDMIKEYBOARDPORT *pInterface, uint8_t u8KeyCode);
};

struct PDMIKEYBOARDCONNECTOR
{
    void (*pfnLedStatusChange)(PDMIKEYBOARDCONNECTOR *pInterface, uint32_t fLeds);
    void (*pfnSetActive)(PDMIKEYBOARDCONNECTOR *pInterface, bool fActive);
};

struct PDMIMOUSEPORT
{
    int (*pfnPutEvent)(PDMIMOUSEPORT *pInterface, int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons);
    /** Position in 0..0xFFFF on both axes; VERR_NOT_SUPPORTED by a device without absolute mode. */
    int (*pfnPutEventAbs)(PDMIMOUSEPORT *pInterface, uint32_t x, uint32_t y, int32_t dz, int32_t dw,
                          uint32_t fButtons);
};

struct PDMIMOUSECONNECTOR
{
    void (*pfnReportModes)(PDMIMOUSECONNECTOR *pInterface, bool fRelative, bool fAbsolute);
};
