// The configuration routines the platform gives USB drivers: finding an interface setting in a
// configuration descriptor, and building the select-configuration block for a list of settings.
// Drivers link them into their image (target QuilUSBD).
#pragma once

#include <usb/descriptors.h>
#include <usb/urb.h>

/** One interface setting to select: in, its descriptor; out, its record in the built block. */
struct USBD_INTERFACE_LIST_ENTRY
{
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY *;

/**
 * The first interface descriptor at or after pvStart, inside the configuration's total length,
 * whose number, alternate setting, class, subclass and protocol match; -1 matches anything.
 * Null when there is none.
 */
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR pConfig, PVOID pvStart,
                                                              LONG iInterfaceNumber, LONG iAlternateSetting,
                                                              LONG iClass, LONG iSubClass, LONG iProtocol) noexcept;

/**
 * A select-configuration block (from non-paged pool, released with ExFreePool) with one
 * interface record per list entry, each with room for its setting's endpoints; the entries'
 * Interface members point at their records. The list ends with an entry without a descriptor.
 * Null when the block cannot be had.
 */
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR pConfig,
                                       PUSBD_INTERFACE_LIST_ENTRY paInterfaces) noexcept;
