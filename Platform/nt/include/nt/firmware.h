// What drivers of devices without plug and play use to find and claim their hardware: the
// firmware's configuration database (controllers and their peripherals per bus) and the claim
// of resources with conflict detection.
#pragma once

#include <nt/pnp.h>
#include <nt/reg.h>

enum CONFIGURATION_TYPE
{
    PointerController = 21,
    KeyboardController = 22,
    PointerPeripheral = 31,
    KeyboardPeripheral = 32,
};
using PCONFIGURATION_TYPE = CONFIGURATION_TYPE *;

/** The indexes of the three information entries the query routine gets for each level. */
inline constexpr unsigned IoQueryDeviceIdentifier = 0;
inline constexpr unsigned IoQueryDeviceConfigurationData = 1;
inline constexpr unsigned IoQueryDeviceComponentInformation = 2;

inline constexpr UCHAR CmResourceTypeDeviceSpecific = 5;

/** The keyboard's device-specific data in its peripheral's configuration data. */
struct CM_KEYBOARD_DEVICE_DATA
{
    USHORT Version;
    USHORT Revision;
    UCHAR Type;
    UCHAR Subtype;
    USHORT KeyboardFlags;
};

using PIO_QUERY_DEVICE_ROUTINE = NTSTATUS (*)(PVOID Context, PUNICODE_STRING PathName, INTERFACE_TYPE BusType,
                                              ULONG BusNumber, KEY_VALUE_FULL_INFORMATION **BusInformation,
                                              CONFIGURATION_TYPE ControllerType, ULONG ControllerNumber,
                                              KEY_VALUE_FULL_INFORMATION **ControllerInformation,
                                              CONFIGURATION_TYPE PeripheralType, ULONG PeripheralNumber,
                                              KEY_VALUE_FULL_INFORMATION **PeripheralInformation);

extern "C" {
/**
 * Calls the routine for each controller of the type (and, when asked, each of its peripherals
 * of the type) on the buses that match (null: any). Each level's information is three entries
 * (identifier, configuration data as a full resource descriptor, component information), null
 * where the database has none. A routine's failure ends the walk and is returned; nothing
 * found: STATUS_OBJECT_NAME_NOT_FOUND.
 */
NTSTATUS IoQueryDeviceDescription(INTERFACE_TYPE *BusType, PULONG BusNumber, PCONFIGURATION_TYPE ControllerType,
                                  PULONG ControllerNumber, PCONFIGURATION_TYPE PeripheralType,
                                  PULONG PeripheralNumber, PIO_QUERY_DEVICE_ROUTINE CalloutRoutine,
                                  PVOID Context) noexcept;
/**
 * Claims the resources of the list for the device (else for the driver), replacing its earlier
 * claim; an empty list gives the claim back. A port range, memory range or interrupt vector that
 * another owner claimed (unless both share it) sets *ConflictDetected and records nothing.
 */
NTSTATUS IoReportResourceUsage(PUNICODE_STRING DriverClassName, PDRIVER_OBJECT DriverObject,
                               PCM_RESOURCE_LIST DriverList, ULONG DriverListSize, PDEVICE_OBJECT DeviceObject,
                               PCM_RESOURCE_LIST DeviceList, ULONG DeviceListSize, BOOLEAN OverrideConflict,
                               BOOLEAN *ConflictDetected) noexcept;
}
