// The size table of the integration device requests: the fixed size of a type, or the minimum
// size of a variable-size type, 0 for a type the table does not know. Every build of the guest
// library checks user-mode requests against it; the records' own sizes are checked against it
// below, so the two cannot drift apart.
#pragma once

#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

constexpr uint32_t VMMDevRequestSize(uint32_t uType) noexcept
{
    switch (uType)
    {
        case VMMREQ_MOUSE_STATUS_QUERY:
        case VMMREQ_MOUSE_STATUS_SET: return 36;
        case 3: return 48;
        case VMMREQ_HOST_VERSION_QUERY: return 40;
        case 5: return 24;
        case 10: return 32;
        case VMMREQ_HYPERVISOR_AREA_QUERY:
        case VMMREQ_HYPERVISOR_AREA_SET: return 32;
        case 22:
        case 23: return 36;
        case VMMREQ_POWER_STATE_SET: return 28;
        case VMMREQ_EVENTS_ACK: return 28;
        case VMMREQ_EVENT_FILTER_SET: return 32;
        case VMMREQ_GUEST_INFO_REPORT: return 32;
        case 51: return 40;
        case VMMREQ_VIDEO_MODE_CHECK: return 40;
        case VMMREQ_HEIGHT_REDUCTION_QUERY: return 28;
        case VMMREQ_DISPLAY_CHANGE_QUERY: return 44;
        case 55: return 28;
        case VMMREQ_GUEST_CAPS_SET: return 32;
        case VMMREQ_VIDEO_MODE_CHECK_DISPLAY: return 44;
        case VMMREQ_GUEST_INFO2_REPORT: return 168;
        case VMMREQ_GUEST_STATUS_REPORT: return 36;
        case VMMREQ_HGCM_CONNECT: return 168;
        case VMMREQ_HGCM_DISCONNECT: return 36;
        case VMMREQ_HGCM_CALL32:
        case VMMREQ_HGCM_CALL: return 44;
        case VMMREQ_HGCM_CANCEL: return 32;
        case VMMREQ_VIDEO_ACCEL_ENABLE: return 36;
        case VMMREQ_VIDEO_ACCEL_FLUSH: return 24;
        case VMMREQ_VISIBLE_REGION_SET: return 28;
        case 73: return 32;
        case 100: return 412;
        case 110: return 100;
        case VMMREQ_BALLOON_QUERY: return 36;
        case 112: return 32;
        case VMMREQ_BALLOON_CHANGE: return 40;
        case 150: return 32;
        case 200: return 28;
        case 210: return 36;
        case 211: return 28;
        case 212: return 208;
        case 213: return 184;
        case 214: return 24;
        case 215: return 28;
        case 216: return 48;
        case 217: return 32;
        case VMMREQ_CORE_DUMP_WRITE: return 28;
        default: return 0;   // VMMREQ_HGCM_CANCEL2 too: the table does not know it
    }
}

/** The types whose size the table gives as a minimum. */
constexpr bool VMMDevRequestIsVariable(uint32_t uType) noexcept
{
    switch (uType)
    {
        case 3:
        case VMMREQ_HGCM_CALL32:
        case VMMREQ_HGCM_CALL:
        case VMMREQ_VISIBLE_REGION_SET:
        case VMMREQ_BALLOON_CHANGE:
        case 200:
        case 212: return true;
        default: return false;
    }
}

static_assert(VMMDevRequestSize(VMMREQ_MOUSE_STATUS_QUERY) == sizeof(VMMDevReqMouseStatus));
static_assert(VMMDevRequestSize(VMMREQ_HOST_VERSION_QUERY) == sizeof(VMMDevReqHostVersion));
static_assert(VMMDevRequestSize(VMMREQ_HYPERVISOR_AREA_SET) == sizeof(VMMDevReqHypervisorArea));
static_assert(VMMDevRequestSize(VMMREQ_POWER_STATE_SET) == sizeof(VMMDevReqPowerState));
static_assert(VMMDevRequestSize(VMMREQ_EVENTS_ACK) == sizeof(VMMDevReqEventsAck));
static_assert(VMMDevRequestSize(VMMREQ_EVENT_FILTER_SET) == sizeof(VMMDevReqEventFilter));
static_assert(VMMDevRequestSize(VMMREQ_GUEST_INFO_REPORT) == sizeof(VMMDevReqGuestInfo));
static_assert(VMMDevRequestSize(VMMREQ_VIDEO_MODE_CHECK) == sizeof(VMMDevReqVideoModeCheck));
static_assert(VMMDevRequestSize(VMMREQ_HEIGHT_REDUCTION_QUERY) == sizeof(VMMDevReqHeightReduction));
static_assert(VMMDevRequestSize(VMMREQ_DISPLAY_CHANGE_QUERY) == sizeof(VMMDevReqDisplayChange));
static_assert(VMMDevRequestSize(VMMREQ_GUEST_CAPS_SET) == sizeof(VMMDevReqGuestCaps));
static_assert(VMMDevRequestSize(VMMREQ_VIDEO_MODE_CHECK_DISPLAY) == sizeof(VMMDevReqVideoModeCheckDisplay));
static_assert(VMMDevRequestSize(VMMREQ_GUEST_INFO2_REPORT) == sizeof(VMMDevReqGuestInfo2));
static_assert(VMMDevRequestSize(VMMREQ_GUEST_STATUS_REPORT) == sizeof(VMMDevReqGuestStatus));
static_assert(VMMDevRequestSize(VMMREQ_HGCM_CONNECT) == sizeof(VMMDevReqHGCMConnect));
static_assert(VMMDevRequestSize(VMMREQ_HGCM_DISCONNECT) == sizeof(VMMDevReqHGCMDisconnect));
static_assert(VMMDevRequestSize(VMMREQ_HGCM_CALL) == sizeof(VMMDevReqHGCMCall));
static_assert(VMMDevRequestSize(VMMREQ_HGCM_CANCEL) == sizeof(VMMDevHGCMRequestHeader));
static_assert(VMMDevRequestSize(VMMREQ_VIDEO_ACCEL_ENABLE) == sizeof(VMMDevReqVideoAccelEnable));
static_assert(VMMDevRequestSize(VMMREQ_VIDEO_ACCEL_FLUSH) == sizeof(VMMDevReqVideoAccelFlush));
static_assert(VMMDevRequestSize(VMMREQ_VISIBLE_REGION_SET) == sizeof(VMMDevReqVisibleRegion));
static_assert(VMMDevRequestSize(VMMREQ_BALLOON_QUERY) == sizeof(VMMDevReqBalloonQuery));
static_assert(VMMDevRequestSize(VMMREQ_BALLOON_CHANGE) == VMMDevBalloonChangeSize(1));
static_assert(VMMDevRequestSize(VMMREQ_CORE_DUMP_WRITE) == sizeof(VMMDevReqCoreDumpWrite));
