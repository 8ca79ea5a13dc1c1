// The integration device requests the guest's kernel drivers send, their records (the
// host-guest call requests are in HGCM.h). Fields follow the 24-byte header; "out" fields are
// written by the device. Shared by the guest side and the device.
#pragma once

#include <QuilDev/RequestHeader.h>

// Mouse feature bits of VMMREQ_MOUSE_STATUS_QUERY and VMMREQ_MOUSE_STATUS_SET.
inline constexpr uint32_t VMMDEV_MOUSE_F_GUEST_ABSOLUTE = 0x01;       ///< set by the guest
inline constexpr uint32_t VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE = 0x02;  ///< reported by the host
inline constexpr uint32_t VMMDEV_MOUSE_F_GUEST_NOTIFY = 0x10;         ///< set by the guest

/** Host feature bit of VMMREQ_HOST_VERSION_QUERY: host-guest calls may describe buffers as page lists. */
inline constexpr uint32_t VMMDEV_HOST_F_PAGE_LISTS = 0x1;
/** The power state the guest drivers set. */
inline constexpr uint32_t VMMDEV_POWER_STATE_OFF = 2;
/** The interface version of VMMREQ_GUEST_INFO_REPORT. */
inline constexpr uint32_t VMMDEV_GUEST_INFO_INTERFACE_VERSION = 0x10004;
/** VMMREQ_GUEST_STATUS_REPORT: the guest driver as a facility, and its two states. */
inline constexpr uint32_t VMMDEV_FACILITY_GUEST_DRIVER = 20;
inline constexpr uint32_t VMMDEV_FACILITY_STATUS_INACTIVE = 0;
inline constexpr uint32_t VMMDEV_FACILITY_STATUS_ACTIVE = 50;
/** Status bits of VMMREQ_VIDEO_ACCEL_ENABLE. */
inline constexpr uint32_t VMMDEV_VIDEO_ACCEL_F_UNDERSTOOD = 0x1;
inline constexpr uint32_t VMMDEV_VIDEO_ACCEL_F_ENABLED = 0x2;

/** VMMREQ_MOUSE_STATUS_QUERY (position out) and VMMREQ_MOUSE_STATUS_SET (the guest sends 0, 0). */
struct VMMDevReqMouseStatus
{
    VMMDevReqHeader header;
    uint32_t fMouseFeatures;
    int32_t xPointer;
    int32_t yPointer;
};

/** VMMREQ_HOST_VERSION_QUERY, every field out. */
struct VMMDevReqHostVersion
{
    VMMDevReqHeader header;
    uint16_t major;
    uint16_t minor;
    uint32_t build;
    uint32_t revision;
    uint32_t fHostFeatures;
};

/** VMMREQ_HYPERVISOR_AREA_QUERY (start 0 in, size out) and VMMREQ_HYPERVISOR_AREA_SET (0, 0 releases). */
struct VMMDevReqHypervisorArea
{
    VMMDevReqHeader header;
    uint32_t uStart;
    uint32_t cbArea;
};

/** VMMREQ_POWER_STATE_SET. */
struct VMMDevReqPowerState
{
    VMMDevReqHeader header;
    uint32_t uPowerState;
};

/** VMMREQ_EVENTS_ACK: the events that were pending (out); submitting acknowledges them. */
struct VMMDevReqEventsAck
{
    VMMDevReqHeader header;
    uint32_t fEvents;
};

/** VMMREQ_EVENT_FILTER_SET (bits added first, then bits removed) and VMMREQ_GUEST_CAPS_SET. */
struct VMMDevReqMaskChange
{
    VMMDevReqHeader header;
    uint32_t fOrMask;
    uint32_t fNotMask;
};
using VMMDevReqEventFilter = VMMDevReqMaskChange;
using VMMDevReqGuestCaps = VMMDevReqMaskChange;

/** VMMREQ_GUEST_INFO_REPORT. */
struct VMMDevReqGuestInfo
{
    VMMDevReqHeader header;
    uint32_t uInterfaceVersion;  ///< VMMDEV_GUEST_INFO_INTERFACE_VERSION
    uint32_t uOsType;
};

/** VMMREQ_VIDEO_MODE_CHECK. */
struct VMMDevReqVideoModeCheck
{
    VMMDevReqHeader header;
    uint32_t cx;
    uint32_t cy;
    uint32_t cBits;
    uint8_t fSupported;          ///< out
    uint8_t abPadding[3];
};

/** VMMREQ_HEIGHT_REDUCTION_QUERY. */
struct VMMDevReqHeightReduction
{
    VMMDevReqHeader header;
    uint32_t cyReduction;        ///< out
};

/** VMMREQ_DISPLAY_CHANGE_QUERY. */
struct VMMDevReqDisplayChange
{
    VMMDevReqHeader header;
    uint32_t cx;                 ///< out
    uint32_t cy;                 ///< out
    uint32_t cBits;              ///< out
    uint32_t uEventAck;          ///< in: 0 leaves the event unacknowledged
    uint32_t iDisplay;           ///< out
};

/** VMMREQ_VIDEO_MODE_CHECK_DISPLAY. */
struct VMMDevReqVideoModeCheckDisplay
{
    VMMDevReqHeader header;
    uint32_t iDisplay;
    uint32_t cx;
    uint32_t cy;
    uint32_t cBits;
    uint8_t fSupported;          ///< out
    uint8_t abPadding[3];
};

/** VMMREQ_GUEST_INFO2_REPORT. */
struct VMMDevReqGuestInfo2
{
    VMMDevReqHeader header;
    uint16_t major;
    uint16_t minor;
    uint32_t build;
    uint32_t revision;
    uint32_t fFeatures;
    char szName[128];            ///< zero-terminated
};

/** VMMREQ_GUEST_STATUS_REPORT. */
struct VMMDevReqGuestStatus
{
    VMMDevReqHeader header;
    uint32_t uFacility;
    uint32_t uStatus;
    uint32_t fFlags;
};

/** VMMREQ_VIDEO_ACCEL_ENABLE. */
struct VMMDevReqVideoAccelEnable
{
    VMMDevReqHeader header;
    uint32_t fEnable;
    uint32_t cbRingBuffer;
    uint32_t fStatus;            ///< out: VMMDEV_VIDEO_ACCEL_F_*
};

/** VMMREQ_VIDEO_ACCEL_FLUSH: the header alone. */
struct VMMDevReqVideoAccelFlush
{
    VMMDevReqHeader header;
};

/** One rectangle of VMMREQ_VISIBLE_REGION_SET. */
struct VMMDevRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

/** VMMREQ_VISIBLE_REGION_SET: cRects rectangles follow (VMMDevVisibleRegionRects). */
struct VMMDevReqVisibleRegion
{
    VMMDevReqHeader header;
    uint32_t cRects;
};

/** VMMREQ_BALLOON_QUERY: sizes in 1 MiB chunks. */
struct VMMDevReqBalloonQuery
{
    VMMDevReqHeader header;
    uint32_t cWantedChunks;      ///< out
    uint32_t cGuestChunks;       ///< out: the guest's memory
    uint32_t uEventAck;          ///< in
};

/** VMMREQ_BALLOON_CHANGE: cPages physical page addresses follow (VMMDevBalloonPages). */
struct VMMDevReqBalloonChange
{
    VMMDevReqHeader header;
    uint32_t cPages;
    uint32_t fInflate;           ///< 1 inflate, 0 deflate
};

/** VMMREQ_CORE_DUMP_WRITE. */
struct VMMDevReqCoreDumpWrite
{
    VMMDevReqHeader header;
    uint32_t fFlags;
};

/** The variable parts, which follow the fixed records. */
inline VMMDevRect *VMMDevVisibleRegionRects(VMMDevReqVisibleRegion *pReq) noexcept
{
    return reinterpret_cast<VMMDevRect *>(reinterpret_cast<uint8_t *>(pReq) + sizeof(*pReq));
}
inline uint64_t *VMMDevBalloonPages(VMMDevReqBalloonChange *pReq) noexcept
{
    return reinterpret_cast<uint64_t *>(reinterpret_cast<uint8_t *>(pReq) + sizeof(*pReq));
}
/** The size of a VMMREQ_BALLOON_CHANGE request of cPages pages. */
constexpr uint32_t VMMDevBalloonChangeSize(uint32_t cPages) noexcept
{
    return uint32_t(sizeof(VMMDevReqBalloonChange)) + 8 * cPages;
}

static_assert(sizeof(VMMDevReqMouseStatus) == 36);
static_assert(sizeof(VMMDevReqHostVersion) == 40);
static_assert(offsetof(VMMDevReqHostVersion, fHostFeatures) == 36);
static_assert(sizeof(VMMDevReqHypervisorArea) == 32);
static_assert(sizeof(VMMDevReqPowerState) == 28);
static_assert(sizeof(VMMDevReqEventsAck) == 28);
static_assert(sizeof(VMMDevReqMaskChange) == 32);
static_assert(sizeof(VMMDevReqGuestInfo) == 32);
static_assert(sizeof(VMMDevReqVideoModeCheck) == 40);
static_assert(offsetof(VMMDevReqVideoModeCheck, fSupported) == 36);
static_assert(sizeof(VMMDevReqHeightReduction) == 28);
static_assert(sizeof(VMMDevReqDisplayChange) == 44);
static_assert(sizeof(VMMDevReqVideoModeCheckDisplay) == 44);
static_assert(offsetof(VMMDevReqVideoModeCheckDisplay, fSupported) == 40);
static_assert(sizeof(VMMDevReqGuestInfo2) == 168);
static_assert(offsetof(VMMDevReqGuestInfo2, szName) == 40);
static_assert(sizeof(VMMDevReqGuestStatus) == 36);
static_assert(sizeof(VMMDevReqVideoAccelEnable) == 36);
static_assert(sizeof(VMMDevReqVideoAccelFlush) == 24);
static_assert(sizeof(VMMDevRect) == 16);
static_assert(sizeof(VMMDevReqVisibleRegion) == 28);
static_assert(sizeof(VMMDevReqBalloonQuery) == 36);
static_assert(sizeof(VMMDevReqBalloonChange) == 32);
static_assert(sizeof(VMMDevReqCoreDumpWrite) == 28);
