// What the display-driver-model join's guest image offers the test: the integration device with
// the guest driver image, the display-driver-model miniport image started by the kernel's
// harness on the graphics device, and the platform graphics library's thunks behind it, as the
// tray and the display kernel drive them. The test finds the table by name in the loaded image.
#pragma once

#include <cstdint>

struct QuilVideoJoinWddmGuest
{
    /** Starts both images (their paths) and opens the primary adapter through the thunks; an
     *  NT status. */
    int32_t (*pfnStart)(const char *pszGuestImage, const char *pszMiniportImage);
    /** The tray's request for a display's mode: the active network invalidated with it. */
    int32_t (*pfnInvalidate)(uint32_t iSource, uint32_t cx, uint32_t cy, uint32_t cBits);
    /** The mode change that follows on source 0: the network committed with a primary of the
     *  size, then a shadow of it presented to the primary. */
    int32_t (*pfnSetMode)(uint32_t cx, uint32_t cy);
    /** A colour pointer shape (32-bit pixels, alpha in the top byte) on source 0. */
    int32_t (*pfnPointerShape)(uint32_t cx, uint32_t cy, uint32_t xHot, uint32_t yHot, const uint32_t *pu32Pixels);
    void (*pfnStop)();
    /** The tray's driver-private escape on the primary adapter through the thunks: the record
     *  as the tray built it, with its flags; an NT status. */
    int32_t (*pfnEscape)(void *pvRecord, uint32_t cbRecord, uint32_t fFlags);
    /** The last visible region the integration device was sent since the last call, as left,
     *  top, right and bottom per rectangle in pai32 (cMax rectangles at most): its rectangle
     *  count, ~0u when none was sent. */
    uint32_t (*pfnTakeVisibleRegion)(int32_t *pai32, uint32_t cMax);
};

#define QUIL_VIDEO_JOIN_WDDM_GUEST_TABLE "QuilVideoJoinWddmGuestTable"
