// settings::MachineConfigFile: the per-machine settings file.
#pragma once

#include <settings/config-file-base.h>
#include <settings/machine-hardware.h>
#include <settings/machine-storage.h>

namespace settings {

class MachineConfigFile : public ConfigFileBase
{
public:
    /** A new file of the newest version. */
    MachineConfigFile();

    // The "Hardware" element. The storage list receives the controllers that older files
    // describe inside "Hardware"; the writer reads it for the legacy drive elements.
    void loadHardware(const xml::ElementNode &rElement, Hardware &rHardware, Storage &rStorage) const;
    void storeHardware(xml::ElementNode &rParent, const Hardware &rHardware, const Storage &rStorage) const;
    void loadCpuTree(const xml::ElementNode &rElement, CpuList &rList) const;
    void loadCpuIdTree(const xml::ElementNode &rElement, CpuIdLeafsList &rList) const;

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
    void readAttachedDevice(const xml::ElementNode &rElement, StorageController &rCtl) const;
};

} // namespace settings
