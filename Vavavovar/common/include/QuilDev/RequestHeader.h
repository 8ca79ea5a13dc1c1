// The header every integration device request starts with, and the request type numbers. The
// guest builds the record in physically contiguous memory below 4 GiB and writes its physical
// address to the device's request port; the device answers in place before the write returns.
// Shared by the guest side and the device: fixed-width fields only, the same layout in 32- and
// 64-bit builds, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

/** The only header version there is. */
inline constexpr uint32_t VMMDEV_REQUEST_HEADER_VERSION = 0x10001;
/** The largest request the device reads, and the largest variable-size request a caller may pass. */
inline constexpr uint32_t VMMDEV_MAX_REQUEST_SIZE = 0x100000;

struct VMMDevReqHeader
{
    uint32_t size;         ///< the whole request in bytes, header included
    uint32_t version;      ///< VMMDEV_REQUEST_HEADER_VERSION
    uint32_t requestType;  ///< a VMMDevRequestType value
    int32_t rc;            ///< written by the device; preset to VERR_GENERAL_FAILURE
    uint32_t reserved1;
    uint32_t reserved2;
};
static_assert(sizeof(VMMDevReqHeader) == 24);
static_assert(offsetof(VMMDevReqHeader, requestType) == 8);
static_assert(offsetof(VMMDevReqHeader, rc) == 12);

/** The request types the guest's kernel drivers send. Other numbers are user-mode callers' own. */
enum VMMDevRequestType : uint32_t
{
    VMMREQ_MOUSE_STATUS_QUERY = 1,
    VMMREQ_MOUSE_STATUS_SET = 2,
    VMMREQ_HOST_VERSION_QUERY = 4,
    VMMREQ_HYPERVISOR_AREA_QUERY = 20,
    VMMREQ_HYPERVISOR_AREA_SET = 21,
    VMMREQ_POWER_STATE_SET = 30,
    VMMREQ_EVENTS_ACK = 41,
    VMMREQ_EVENT_FILTER_SET = 42,
    VMMREQ_GUEST_INFO_REPORT = 50,
    VMMREQ_VIDEO_MODE_CHECK = 52,
    VMMREQ_HEIGHT_REDUCTION_QUERY = 53,
    VMMREQ_DISPLAY_CHANGE_QUERY = 54,
    VMMREQ_GUEST_CAPS_SET = 56,
    VMMREQ_VIDEO_MODE_CHECK_DISPLAY = 57,
    VMMREQ_GUEST_INFO2_REPORT = 58,
    VMMREQ_GUEST_STATUS_REPORT = 59,
    VMMREQ_HGCM_CONNECT = 60,
    VMMREQ_HGCM_DISCONNECT = 61,
    VMMREQ_HGCM_CALL32 = 62,
    VMMREQ_HGCM_CALL = 63,
    VMMREQ_HGCM_CANCEL = 64,
    VMMREQ_HGCM_CANCEL2 = 65,
    VMMREQ_VIDEO_ACCEL_ENABLE = 70,
    VMMREQ_VIDEO_ACCEL_FLUSH = 71,
    VMMREQ_VISIBLE_REGION_SET = 72,
    VMMREQ_BALLOON_QUERY = 111,
    VMMREQ_BALLOON_CHANGE = 113,
    VMMREQ_CORE_DUMP_WRITE = 218,
};
