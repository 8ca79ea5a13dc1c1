// The integration device's shared memory region as the guest maps it, and the event bits the
// device raises. Shared by the guest side and the device.
#pragma once

#include <cstddef>
#include <cstdint>

/** The only layout of the region there is. */
inline constexpr uint32_t VMMDEV_MEMORY_VERSION = 1;

struct VMMDevMemory
{
    uint32_t size;            ///< the used size of the region
    uint32_t version;         ///< VMMDEV_MEMORY_VERSION
    uint8_t fEventsPending;   ///< non-zero while the device has events for the guest
};
static_assert(offsetof(VMMDevMemory, version) == 4);
static_assert(offsetof(VMMDevMemory, fEventsPending) == 8);

/** Event bits of VMMREQ_EVENTS_ACK, VMMREQ_EVENT_FILTER_SET and the guest driver's event waits. */
inline constexpr uint32_t VMMDEV_EVENT_HGCM_COMPLETED = 0x002;
inline constexpr uint32_t VMMDEV_EVENT_BALLOON_SIZE = 0x040;
inline constexpr uint32_t VMMDEV_EVENT_MOUSE_POSITION = 0x200;
