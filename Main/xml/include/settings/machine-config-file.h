// settings::MachineConfigFile: the per-machine settings file.
#pragma once

#include <settings/config-file-base.h>
#include <settings/machine-storage.h>

namespace settings {

class MachineConfigFile : public ConfigFileBase
{
public:
    /** A new file of the newest version. */
    MachineConfigFile();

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

private:
    void readAttachedDevice(const xml::ElementNode &rElement, StorageController &rCtl) const;
};

} // namespace settings
