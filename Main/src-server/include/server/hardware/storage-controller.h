// StorageController: one virtual IDE, SATA, SCSI, floppy or SAS controller of a machine. The
// machine keeps a list of them and reads and writes their settings records itself.
#pragma once

#include <server/hardware/hardware-object.h>

#include <glue/utf8str.h>

#include <com/dispatch-impl.h>

struct BackupableStorageControllerData
{
    com::Utf8Str strName;
    StorageBus mStorageBus = StorageBus_IDE;
    StorageControllerType mStorageControllerType = StorageControllerType_PIIX4;
    ULONG mInstance = 0;
    ULONG mPortCount = 2;
    BOOL fUseHostIOCache = TRUE;
    BOOL fBootable = FALSE;
    /** On an AHCI controller, the port that emulates the IDE device at positions 0 to 3. */
    LONG mPortIde0Master = 0;
    LONG mPortIde0Slave = 1;
    LONG mPortIde1Master = 2;
    LONG mPortIde1Slave = 3;
};

class StorageController
    : public hardware::HardwareObject<StorageController, BackupableStorageControllerData>,
      public com::DispatchImpl<IStorageController>
{
public:
    QUIL_API_OBJECT(StorageController, IStorageController)

    /**
     * A new controller: E_INVALIDARG "Invalid storage connection type" for a bus outside 1..5,
     * "Too many storage controllers of this type" for an instance at the bus's maximum.
     */
    HRESULT init(Machine *aParent, const com::Utf8Str &aName, StorageBus aStorageBus, ULONG aInstance,
                 bool aBootable);
    /** aReshare false: shares aThat's record; true: takes it over and becomes aThat's peer. */
    HRESULT init(Machine *aParent, StorageController *aThat, bool aReshare = false);
    HRESULT initCopy(Machine *aParent, StorageController *aThat);
    void uninit() override;

    // Without caller or lock: the machine calls them under its own lock.
    const com::Utf8Str &getName() const noexcept { return mData->strName; }
    StorageBus getStorageBus() const noexcept { return mData->mStorageBus; }
    StorageControllerType getControllerType() const noexcept { return mData->mStorageControllerType; }
    ULONG getInstance() const noexcept { return mData->mInstance; }
    bool getBootable() const noexcept { return mData->fBootable != 0; }

    /** A change (backup) without flag or hook; the machine reports it itself. */
    HRESULT setBootable(BOOL fBootable);
    /** E_INVALIDARG with the ranges for a port or device outside the controller. */
    HRESULT checkPortAndDeviceValid(LONG aControllerPort, LONG aDevice);
    void unshare() { unshareData(); }

    // The value work of the setters, which the machine's loader calls in this order too
    // (ControllerType, PortCount, UseHostIOCache, then the emulation ports of an AHCI
    // controller). The setters add the caller, the state dependency and the change hook;
    // *pfChanged (optional) says whether the hook is due.

    /** E_INVALIDARG "Invalid controller type %d" unless the bus takes it; stored in place. */
    HRESULT putControllerType(StorageControllerType aType);
    /** Stored in place, unchecked (the record shared with a peer under both write locks). */
    HRESULT putInstance(ULONG aInstance);
    /**
     * E_INVALIDARG "Invalid port count: %lu (must be in range [%lu, %lu])" outside the bus's
     * range; a new count is a change (backup, flag 2).
     */
    HRESULT putPortCount(ULONG aPortCount, bool *pfChanged = nullptr);
    /** Normalised to 0 or 1; a new value is a change (backup, flag 2). */
    HRESULT putUseHostIOCache(BOOL fUseHostIOCache, bool *pfChanged = nullptr);
    /**
     * AHCI only (E_NOTIMPL "Invalid controller type"); positions 0 to 3 (E_INVALIDARG without
     * text); ports 0 to 29. Stored in place.
     */
    HRESULT putIDEEmulationPort(LONG aDevicePosition, LONG aPortNumber);
    HRESULT getIDEEmulationPort(LONG aDevicePosition, LONG *aPortNumber);
    ULONG getPortCount();
    BOOL getUseHostIOCache();

    // IStorageController
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_MaxDevicesPerPortCount(ULONG *aMaxDevices) override;
    HRESULT get_MinPortCount(ULONG *aMinPortCount) override;
    HRESULT get_MaxPortCount(ULONG *aMaxPortCount) override;
    HRESULT get_Instance(ULONG *aInstance) override;
    /**
     * In place, without state dependency; refused on a registered machine's own controller
     * while a session exists, and at or above the bus's instance limit (saved, the machine would
     * not load).
     */
    HRESULT put_Instance(ULONG aInstance) override;
    HRESULT get_PortCount(ULONG *aPortCount) override;
    HRESULT put_PortCount(ULONG aPortCount) override;
    HRESULT get_Bus(StorageBus *aBus) override;
    HRESULT get_ControllerType(StorageControllerType *aControllerType) override;
    /** In place, without state dependency; refused as put_Instance on the machine's own controller. */
    HRESULT put_ControllerType(StorageControllerType aControllerType) override;
    HRESULT get_UseHostIOCache(BOOL *aUseHostIOCache) override;
    HRESULT put_UseHostIOCache(BOOL aUseHostIOCache) override;
    HRESULT get_Bootable(BOOL *aBootable) override;
    HRESULT GetIDEEmulationPort(LONG aDevicePosition, LONG *aPortNumber) override;
    HRESULT SetIDEEmulationPort(LONG aDevicePosition, LONG aPortNumber) override;

    /** The port counts the bus accepts. */
    static void portCountRange(StorageBus aBus, ULONG *pcMin, ULONG *pcMax) noexcept;
    /** Whether the bus accepts the controller type. */
    static bool isControllerTypeValid(StorageBus aBus, StorageControllerType aType) noexcept;

protected:
    StorageController();
    ~StorageController() override;

private:
    /** E_INVALIDARG with the bus's range for a port count it does not take; the caller holds a caller. */
    HRESULT portCountCheck(ULONG aPortCount);
    /** The emulation port field of a device position; null outside 0 to 3. */
    LONG *emulationPort(LONG aDevicePosition) const noexcept;
};
