// The catalogue of guest OS types the server knows: one row per type with its recommended
// virtual hardware, in the order clients list them.
#pragma once

#include <QuilAPI.h>

#include <cstdint>
#include <span>

/** Hint bits of a guest OS type. */
enum GuestOSHint : uint32_t
{
    GuestOSHint_64Bit = 0x001,
    GuestOSHint_HwVirtEx = 0x002,
    GuestOSHint_IoApic = 0x004,
    GuestOSHint_Efi = 0x008,
    GuestOSHint_Pae = 0x010,
    GuestOSHint_UsbHid = 0x020,
    GuestOSHint_Hpet = 0x040,
    GuestOSHint_UsbTablet = 0x080,
    GuestOSHint_RtcUtc = 0x100,
};

struct GuestOSTypeRecord
{
    const char *familyId;
    const char *familyDescription;
    const char *id;
    const char *description;
    /** Group in bits 16-19, version in bits 12-15, 0x100 for the 64-bit variant. */
    uint32_t kind;
    uint32_t hints;
    uint32_t ramMB;
    uint32_t vramMB;
    uint64_t hddBytes;
    NetworkAdapterType nicType;
    /** Serial ports with a slot number below this are enabled on a new machine. */
    uint32_t serialPortsEnabled;
    StorageControllerType dvdControllerType;
    StorageBus dvdBus;
    StorageControllerType hdControllerType;
    StorageBus hdBus;
    ChipsetType chipsetType;
    AudioControllerType audioControllerType;
};

/** All 68 rows; row 0 is "Other", the type of a machine whose type is not known. */
std::span<const GuestOSTypeRecord> guestOSTypeTable() noexcept;

/** The id of the first row of that kind code, or "Other" when no row has it. */
const char *guestOSTypeIdForKind(uint32_t uKind) noexcept;
