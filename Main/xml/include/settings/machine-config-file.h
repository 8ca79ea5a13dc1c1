// settings::MachineConfigFile: the per-machine settings file.
#pragma once

#include <settings/config-file-base.h>
#include <settings/machine-hardware.h>
#include <settings/machine-storage.h>

namespace settings {

/** What the user sees and sets of a machine, beside its hardware. */
struct MachineUserData
{
    com::Utf8Str strName;
    bool fNameSync = true;
    com::Utf8Str strDescription;
    com::Utf8Str strOsType;
    com::Utf8Str strSnapshotFolder;
    bool fTeleporterEnabled = false;
    uint32_t uTeleporterPort = 0;
    com::Utf8Str strTeleporterAddress;
    com::Utf8Str strTeleporterPassword;
    FaultToleranceState enmFaultToleranceState = FaultToleranceState_Inactive;
    uint32_t uFaultTolerancePort = 0;
    com::Utf8Str strFaultToleranceAddress;
    com::Utf8Str strFaultTolerancePassword;
    uint32_t uFaultToleranceInterval = 0;
    bool fRTCUseUTC = false;

    bool operator==(const MachineUserData &rThat) const = default;
};

/** One snapshot with its hardware, its storage and its child snapshots. */
struct Snapshot
{
    com::Guid uuid;
    com::Utf8Str strName;
    com::Utf8Str strDescription;
    RTTIMEVALUE timestamp{0};
    com::Utf8Str strStateFile;
    Hardware hardware;
    Storage storage;
    /** A list: readers append to it while deeper snapshots are read. */
    std::list<Snapshot> llChildSnapshots;

    bool operator==(const Snapshot &rThat) const;
};

class MachineConfigFile : public ConfigFileBase
{
public:
    /** Flags of storeMachineElement. */
    enum
    {
        StoreMachine_WithSnapshots = 1,
        StoreMachine_WithVersion = 2,
        StoreMachine_NoRemovableMedia = 4,
        StoreMachine_WithMediaRegistry = 8,
        StoreMachine_NoStateFile = 16,
    };

    /** Null: a new file of the newest version, stamped now. A path: the file is read. */
    explicit MachineConfigFile(const com::Utf8Str *pstrFilename = nullptr);
    MachineConfigFile(const MachineConfigFile &rOther) = default;

    /** Writes the file with its snapshots and media registry (mode 0600: it may hold passwords). */
    void write(const com::Utf8Str &rFilename);
    /** Compares the records, not the base data and not the current-state-modified flag. */
    bool operator==(const MachineConfigFile &rThat) const;

    void loadMachineElement(const xml::ElementNode &rElement);
    /** Not const: writing the version attribute can settle the version written. */
    void storeMachineElement(xml::ElementNode &rElement, uint32_t fl, std::list<xml::ElementNode *> *pllImages);
    void loadSnapshotElement(const xml::ElementNode &rElement, Snapshot &rSnapshot);
    void storeSnapshotElement(xml::ElementNode &rParent, const Snapshot &rSnapshot) const;
    /**
     * Raises the version to be written to the lowest one that holds every feature the current
     * state uses (never lowers it; the snapshots are not examined).
     */
    void raiseVersionForFeatures();
    /** Replaces a guest OS type id of files before 1.5 by its current id. */
    static void convertLegacyOsType(com::Utf8Str &rstrOsType);

    com::Guid uuid;
    MachineUserData userData;
    com::Utf8Str strStateFile;
    bool fCurrentStateModified = true;
    RTTIMEVALUE timeLastStateChange{0};
    bool fAborted = false;
    com::Guid uuidCurrentSnapshot;
    Hardware hardwareMachine;
    Storage storageMachine;
    MediaRegistry mediaRegistry;
    StringsMap mapExtraDataItems;
    /** The first snapshot, the root of the tree; at most one. */
    std::list<Snapshot> llFirstSnapshot;

    // The "Hardware" element. The storage list receives the controllers that older files
    // describe inside "Hardware"; the writer reads it for the legacy drive elements.
    /** Not const: the "RTC" element sets the machine's flag, also from a snapshot. */
    void loadHardware(const xml::ElementNode &rElement, Hardware &rHardware, Storage &rStorage);
    void storeHardware(xml::ElementNode &rParent, const Hardware &rHardware, const Storage &rStorage) const;
    void loadCpuTree(const xml::ElementNode &rElement, CpuList &rList) const;
    void loadCpuIdTree(const xml::ElementNode &rElement, CpuIdLeafsList &rList) const;
    void loadSerialPorts(const xml::ElementNode &rElement, SerialPortsList &rList) const;
    void loadParallelPorts(const xml::ElementNode &rElement, ParallelPortsList &rList) const;
    void loadAudioAdapter(const xml::ElementNode &rElement, AudioAdapter &rAudio) const;
    void loadGuestProperties(const xml::ElementNode &rElement, Hardware &rHardware) const;

    // The storage section ("StorageControllers").
    void loadStorageControllers(const xml::ElementNode &rElement, Storage &rStorage) const;
    /**
     * Appends "StorageControllers" to the parent. With fSkipRemovableMedia, DVD and floppy
     * media are left out; pllImages (optional) collects the "Image" elements written.
     */
    void storeStorageControllers(xml::ElementNode &rParent, const Storage &rStorage, bool fSkipRemovableMedia,
                                 std::list<xml::ElementNode *> *pllImages) const;
    /** The port count, IDE emulation ports and host I/O cache flag, where present. */
    static void readStorageControllerPorts(const xml::ElementNode &rElement, StorageController &rCtl);
    // Storage forms of older files: hard disk attachments before 1.7 (the controllers then sit
    // inside "Hardware") and the DVD and floppy drive elements of "Hardware" before 1.9.
    /** Attaches the disks to the last IDE or SATA controller already in the list. */
    void loadLegacyHardDiskAttachments(const xml::ElementNode &rElement, Storage &rStorage) const;
    /** Reads "DVDDrive" and "FloppyDrive" of a "Hardware" element into the list. */
    void loadLegacyDrives(const xml::ElementNode &rHardware, Storage &rStorage) const;

    // The network section ("Network" inside "Hardware").
    void loadNetworkAdapters(const xml::ElementNode &rElement, NetworkAdaptersList &rList) const;
    /** Reads one attachment element; with fAttached a recognised element sets the adapter's mode. */
    void loadAttachment(const xml::ElementNode &rElement, bool fAttached, NetworkAdapter &rAdapter) const;
    /** Appends "Network" with one "Adapter" per entry to the parent. */
    void storeNetworkAdapters(xml::ElementNode &rParent, const NetworkAdaptersList &rList) const;
    void storeAttachment(NetworkAttachmentType enmType, xml::ElementNode &rParent, bool fAttached,
                         const NetworkAdapter &rAdapter) const;

private:
    void readCpu(const xml::ElementNode &rElement, Hardware &rHardware) const;
    void readBootOrder(const xml::ElementNode &rElement, BootOrderMap &rMap) const;
    void readBIOS(const xml::ElementNode &rElement, BIOSSettings &rBios) const;
    /** The children of "Hardware" after the core ones: remote display to host PCI. */
    void readHardwareDevice(const xml::ElementNode &rElement, Hardware &rHardware) const;
    void readRemoteDisplay(const xml::ElementNode &rElement, QRDESettings &rQrde) const;
    void storeRemoteDisplay(xml::ElementNode &rHardware, const QRDESettings &rQrde) const;
    /** The elements after "Network": ports, audio, RTC, folders, clipboard, I/O, PCI, guest. */
    void storeHardwareDevices(xml::ElementNode &rHardware, const Hardware &rHw) const;
    void readAttachedDevice(const xml::ElementNode &rElement, StorageController &rCtl) const;
    void readLegacyIdeController(const xml::ElementNode &rElement, Storage &rStorage) const;
    void readLegacySataController(const xml::ElementNode &rElement, Storage &rStorage) const;
    /** Appends "DVDDrive" and "FloppyDrive" to "Hardware"; throws for what they cannot hold. */
    void storeLegacyDrives(xml::ElementNode &rHardware, const Storage &rStorage) const;
};

} // namespace settings
