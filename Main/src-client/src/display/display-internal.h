// What the display's sources share: the driver's instance data, the guest-memory layouts of the
// legacy ring and the per-screen records, and small helpers. Guest memory is the guest's: every
// layout here is read through copies and bounds the host checks itself.
#pragma once

#include <client/display.h>

#include <vmm/pdmdisplay.h>

#include <QuilDev/QLVA.h>
#include <QuilDev/VHWA.h>

#include <cstddef>
#include <cstdint>

struct PDMDRVINS;

/** The "MainDisplay" driver's instance data, kept by the monitor (192 bytes reserved). */
struct DRVMAINDISPLAY
{
    DriverLinkTarget *pDisplay;        ///< the Display; cleared by it when it goes first
    PDMIDISPLAYPORT *pUpPort;
    PDMIDISPLAYCONNECTOR IConnector;
    PDMIDISPLAYQLVACALLBACKS *pQLVACallbacks;
    PDMDRVINS *pDrvIns;
};
static_assert(sizeof(DRVMAINDISPLAY) <= 192);

/** The legacy ring in guest memory (little-endian; the guest writes it concurrently). */
inline constexpr uint32_t QLVA_RING_BUFFER_SIZE = 0x3FFC00;
inline constexpr uint32_t QLVA_RING_BUFFER_THRESHOLD = 0x1000;
inline constexpr uint32_t QLVA_F_HOST_EVENTS_ACCEL = 0x1;   ///< bit 0 of host events: acceleration on
inline constexpr uint32_t QLVA_HOST_EVENTS_OFF = 4;
inline constexpr uint32_t QLVA_HOST_EVENTS_ON = 5;
inline constexpr uint32_t QLVA_HOST_EVENTS_ORDERS = 15;
inline constexpr uint32_t QLVA_SCREEN_F_HOST_EVENTS_CHANGED = 0x80;

struct QLVAMemory
{
    volatile uint32_t fu32HostEvents;
    volatile uint32_t off32Data;
    volatile uint32_t off32Free;
    uint8_t au8RingBuffer[QLVA_RING_BUFFER_SIZE];
    volatile uint32_t aRecords[QLVA_MAX_RECORDS];
    volatile uint32_t indexRecordFirst;
    volatile uint32_t indexRecordFree;
    volatile uint32_t fu32SupportedOrders;
};
static_assert(offsetof(QLVAMemory, au8RingBuffer) == 0xC && offsetof(QLVAMemory, aRecords) == 0x3FFC0C
              && offsetof(QLVAMemory, indexRecordFirst) == 0x3FFD0C && offsetof(QLVAMemory, indexRecordFree) == 0x3FFD10
              && offsetof(QLVAMemory, fu32SupportedOrders) == 0x3FFD14);

/** Per-screen acceleration flags in the device's shared memory. */
struct QLVAHostFlags
{
    volatile uint32_t u32HostEvents;
    volatile uint32_t u32SupportedOrders;
};

// The update record's header, the resize records and the screen flags are the guest's
// (QuilDev/QLVA.h).

/** The header of a 2D acceleration command (the rest is the framebuffer's): the fields the
 *  display reads and writes, at their places in the guest's record. */
inline constexpr size_t VHWACMD_OFF_RC = offsetof(QuilVhwaCommand, rc);
inline constexpr size_t VHWACMD_OFF_DISPLAY = offsetof(QuilVhwaCommand, iDisplay);
inline constexpr size_t VHWACMD_OFF_FLAGS = offsetof(QuilVhwaCommand, Flags);
inline constexpr uint32_t VHWACMD_F_HOST_ASYNC = QUILVHWACMD_FLAG_HG_ASYNCH;

/** The 3D service and its functions the display calls. */
inline constexpr const char *DISPLAY_CR_SERVICE = "QuilSharedCrOpenGL";
inline constexpr uint32_t DISPLAY_CR_FN_SCREEN_CHANGED = 8;
inline constexpr uint32_t DISPLAY_CR_FN_CRHGSMI_CMD = 10;
inline constexpr uint32_t DISPLAY_CR_FN_CRHGSMI_CTL = 11;

/** The emulation-thread target any CPU may take. */
inline constexpr uint32_t DISPLAY_ANY_CPU = 0xFFFFFFF4u;

/** The instance data behind a connector the driver handed out. */
inline DRVMAINDISPLAY *displayDrvOf(PDMIDISPLAYCONNECTOR *pInterface)
{
    return reinterpret_cast<DRVMAINDISPLAY *>(reinterpret_cast<char *>(pInterface) - offsetof(DRVMAINDISPLAY, IConnector));
}

/** Clips a rectangle to a w x h screen (negative starts move to 0, overhangs are cut). */
inline void displayClipRect(int32_t &x, int32_t &y, int32_t &cx, int32_t &cy, int64_t w, int64_t h)
{
    int64_t x0 = x, y0 = y, x1 = int64_t(x) + cx, y1 = int64_t(y) + cy;
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x1 > w)
        x1 = w;
    if (y1 > h)
        y1 = h;
    x = int32_t(x0 < w ? x0 : w);
    y = int32_t(y0 < h ? y0 : h);
    cx = int32_t(x1 > x0 ? x1 - x0 : 0);
    cy = int32_t(y1 > y0 ? y1 - y0 : 0);
}
