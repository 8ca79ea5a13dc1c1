// The USB monitor's interfaces: its device, the control codes that user-mode clients (the API
// server's USB proxy) send with their records, the device states they read, and the
// kernel-to-kernel codes the capture driver sends. Shared by the driver and its clients.
#pragma once

#include <cstdint>

inline constexpr char16_t QUILUSBMON_DEVICE_NAME[] = u"\\Device\\QuilUSBMon";
inline constexpr char16_t QUILUSBMON_LINK_NAME[] = u"\\DosDevices\\QuilUSBMon";
/** Besides administrators, only members of this group may open the device from user mode. */
inline constexpr char16_t QUILUSBMON_USERS_GROUP[] = u"quilusers";

// Control codes: device type 0x22, buffered, write access.
inline constexpr uint32_t SUPUSBFLT_IOCTL_GET_VERSION = 0x229840;       // out: USBSUP_VERSION
inline constexpr uint32_t SUPUSBFLT_IOCTL_ADD_FILTER = 0x229844;        // in: USBFILTERRECORD; out: USBSUP_FLTADDOUT
inline constexpr uint32_t SUPUSBFLT_IOCTL_REMOVE_FILTER = 0x229848;     // in: u64 filter id; out: nothing or i32 status
inline constexpr uint32_t SUPUSBFLT_IOCTL_RUN_FILTERS = 0x229854;       // nothing either way
inline constexpr uint32_t SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT = 0x229858;  // USBSUP_SET_NOTIFY_EVENT both ways
inline constexpr uint32_t SUPUSBFLT_IOCTL_GET_DEVICE_STATE = 0x22985C;  // in: u64 device id; out: u32 USBMON_STATE

inline constexpr uint32_t SUPUSBFLT_MAJOR_VERSION = 5;
inline constexpr uint32_t SUPUSBFLT_MINOR_VERSION = 0;

#pragma pack(push, 1)
struct USBSUP_VERSION
{
    uint32_t u32Major;
    uint32_t u32Minor;
};

struct USBSUP_FLTADDOUT
{
    uint64_t uId;                          // 0 when the filter was not added
    int32_t rc;                            // the filter library's or manager's status
};

/** In: an event handle (0 for none); out: the status in the first 4 bytes. */
union USBSUP_SET_NOTIFY_EVENT
{
    uint64_t hEvent;
    int32_t rc;
};
#pragma pack(pop)
static_assert(sizeof(USBSUP_VERSION) == 8 && sizeof(USBSUP_FLTADDOUT) == 12 && sizeof(USBSUP_SET_NOTIFY_EVENT) == 8);

/** A device as one client sees it. */
enum USBMON_STATE : uint32_t
{
    USBMON_STATE_UNSUPPORTED = 1,
    USBMON_STATE_USED_BY_HOST = 2,
    USBMON_STATE_CAPTURABLE = 3,
    USBMON_STATE_HELD_BY_PROXY = 5,
};

// Kernel-to-kernel codes, internal requests of transfer type "neither": argument 1 is the
// address of a 64-bit slot that carries the input and receives the output.
inline constexpr uint32_t QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION = 0x229863;    // out: QUILUSBIDC_VERSION
inline constexpr uint32_t QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP = 0x229867;  // in: physical device; out: device id
inline constexpr uint32_t QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN = 0x22986B; // in: device id

inline constexpr uint64_t QUILUSBIDC_VERSION = 1;
