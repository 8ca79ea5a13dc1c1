// Storage records of the machine settings file: controllers and the devices attached to them.
// Equality compares every field.
#pragma once

#include <settings/settings-records.h>

namespace settings {

/** One device on a controller; a null medium and an empty host drive make an empty drive. */
struct AttachedDevice
{
    DeviceType deviceType = DeviceType_Null;
    bool fPassThrough = false;
    bool fTempEject = false;
    bool fNonRotational = false;
    int32_t lPort = 0;
    int32_t lDevice = 0;
    com::Guid uuid;
    com::Utf8Str strHostDriveSrc;
    com::Utf8Str strBwGroup;

    bool operator==(const AttachedDevice &rThat) const = default;
};
using AttachedDevicesList = std::list<AttachedDevice>;

struct StorageController
{
    com::Utf8Str strName;
    StorageBus storageBus = StorageBus_IDE;
    StorageControllerType controllerType = StorageControllerType_PIIX3;
    uint32_t ulPortCount = 2;
    uint32_t ulInstance = 0;
    bool fUseHostIOCache = true;
    bool fBootable = true;
    int32_t lIDE0MasterEmulationPort = 0;
    int32_t lIDE0SlaveEmulationPort = 0;
    int32_t lIDE1MasterEmulationPort = 0;
    int32_t lIDE1SlaveEmulationPort = 0;
    AttachedDevicesList llAttachedDevices;

    bool operator==(const StorageController &rThat) const = default;
};
/** A list, not a vector: readers append while holding a reference to an earlier controller. */
using StorageControllersList = std::list<StorageController>;

/** The controllers of a machine or of one snapshot, in file order. */
struct Storage
{
    StorageControllersList llStorageControllers;

    bool operator==(const Storage &rThat) const = default;
};

} // namespace settings
