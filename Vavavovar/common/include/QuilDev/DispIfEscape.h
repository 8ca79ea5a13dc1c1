// The display miniport's driver-private escapes besides the shared-memory buffers of
// QuilDev/HgBuf.h: window regions, a no-op, mode invalidation, 3D notifications, debug text, the
// screen layout and swapchains; and the allocation-manager names of the three buffer escapes.
// Every payload starts with the 8-byte QUILESCAPE_HDR.
#pragma once

#include <QuilDev/HgBuf.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QUILESC_SETVISIBLEREGION = 0xABCD9001;
inline constexpr uint32_t QUILESC_NOOP = 0xABCD9002;
inline constexpr uint32_t QUILESC_INVALIDATE_MODES = 0xABCD9003;
inline constexpr uint32_t QUILESC_GETNOTIFICATIONS = 0xABCD9004;
inline constexpr uint32_t QUILESC_DBGPRINT = 0xABCD9005;
inline constexpr uint32_t QUILESC_SCREENLAYOUT = 0xABCD9006;
inline constexpr uint32_t QUILESC_SWAPCHAININFO = 0xABCD9007;
inline constexpr uint32_t QUILESC_MAPALLOC = QUILESC_HGBUF_ALLOC;
inline constexpr uint32_t QUILESC_UNMAPALLOC = QUILESC_HGBUF_FREE;
inline constexpr uint32_t QUILESC_SUBMITALLOCS = QUILESC_HGBUF_SUBMIT;

using QUILDISPIFESCAPE = QUILESCAPE_HDR;

/** A rectangle: left, top, right, bottom. */
struct QUILDISPIFESCAPE_RECT
{
    int32_t left, top, right, bottom;
};

/** QUILESC_SETVISIBLEREGION: a region header, then cRects rectangles. */
struct QUILDISPIFESCAPE_REGION
{
    QUILDISPIFESCAPE hdr;
    uint32_t cbSize;
    uint32_t iType;
    uint32_t cRects;
    uint32_t cbRegion;
    QUILDISPIFESCAPE_RECT rcBound;
};
inline constexpr uint32_t QUILDISPIFESCAPE_REGION_RECTS = 40;

struct QUILDISPIFESCAPE_SCREENENTRY
{
    uint32_t iSource;
    int32_t x;
    int32_t y;
};

/** QUILESC_SCREENLAYOUT: cScreens entries follow. */
struct QUILDISPIFESCAPE_SCREENLAYOUT
{
    QUILDISPIFESCAPE hdr;
    uint32_t cScreens;
    QUILDISPIFESCAPE_SCREENENTRY aScreens[1];
};

/** QUILESC_GETNOTIFICATIONS' output: the records follow from offset 24. */
struct QUILDISPIFESCAPE_NOTIFICATIONS
{
    QUILDISPIFESCAPE hdr;
    uint32_t cbCopied;
    uint32_t cbRemaining;
    uint32_t cbNext;       ///< the first record that did not fit, 0 when all did
    uint32_t u32Reserved;
};

/** QUILESC_SWAPCHAININFO: cAllocs kernel allocation handles (u32) follow. */
struct QUILDISPIFESCAPE_SWAPCHAININFO
{
    QUILDISPIFESCAPE hdr;
    uint32_t hSwapchain;   ///< in: 0 for a new one; out: its handle, 0 after removal
    uint32_t u32Reserved;
    uint64_t u64UserValue;
    uint8_t abReserved[20];
    uint32_t cAllocs;
};

static_assert(sizeof(QUILDISPIFESCAPE_REGION) == QUILDISPIFESCAPE_REGION_RECTS);
static_assert(offsetof(QUILDISPIFESCAPE_REGION, cRects) == 16);
static_assert(sizeof(QUILDISPIFESCAPE_SCREENENTRY) == 12);
static_assert(offsetof(QUILDISPIFESCAPE_SCREENLAYOUT, aScreens) == 12 && sizeof(QUILDISPIFESCAPE_SCREENLAYOUT) == 24);
static_assert(sizeof(QUILDISPIFESCAPE_NOTIFICATIONS) == 24);
static_assert(sizeof(QUILDISPIFESCAPE_SWAPCHAININFO) == 48 && offsetof(QUILDISPIFESCAPE_SWAPCHAININFO, cAllocs) == 44);
