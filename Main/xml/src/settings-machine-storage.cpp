// The storage section of the machine settings file: "StorageControllers" with its controllers
// and attached devices.
#include <settings/machine-config-file.h>

#include <cstring>

namespace settings {

namespace {

struct ControllerTypeText
{
    StorageControllerType enmType;
    const char *pcszText;
    StorageBus enmBus;
};

const ControllerTypeText g_aControllerTypes[] = {
    {StorageControllerType_LsiLogic, "LsiLogic", StorageBus_SCSI},
    {StorageControllerType_BusLogic, "BusLogic", StorageBus_SCSI},
    {StorageControllerType_IntelAhci, "AHCI", StorageBus_SATA},
    {StorageControllerType_PIIX3, "PIIX3", StorageBus_IDE},
    {StorageControllerType_PIIX4, "PIIX4", StorageBus_IDE},
    {StorageControllerType_ICH6, "ICH6", StorageBus_IDE},
    {StorageControllerType_I82078, "I82078", StorageBus_Floppy},
    {StorageControllerType_LsiLogicSas, "LsiLogicSas", StorageBus_SAS},
};

const char *controllerTypeText(StorageControllerType enmType) noexcept
{
    for (const ControllerTypeText &rEntry : g_aControllerTypes)
        if (rEntry.enmType == enmType)
            return rEntry.pcszText;
    return "PIIX3";
}

const char *deviceTypeText(DeviceType enmType) noexcept
{
    switch (enmType)
    {
        case DeviceType_Floppy: return "Floppy";
        case DeviceType_DVD: return "DVD";
        default: return "HardDisk";
    }
}

// Files before 1.8 used short names for the three standard controllers.
struct LegacyName
{
    const char *pcszShort;
    const char *pcszLong;
};
const LegacyName g_aLegacyNames[] = {
    {"IDE", "IDE Controller"},
    {"SATA", "SATA Controller"},
    {"SCSI", "SCSI Controller"},
};

} // namespace

void MachineConfigFile::readStorageControllerPorts(const xml::ElementNode &rElement, StorageController &rCtl)
{
    rElement.getAttributeValue("PortCount", rCtl.ulPortCount);
    rElement.getAttributeValue("IDE0MasterEmulationPort", rCtl.lIDE0MasterEmulationPort);
    rElement.getAttributeValue("IDE0SlaveEmulationPort", rCtl.lIDE0SlaveEmulationPort);
    rElement.getAttributeValue("IDE1MasterEmulationPort", rCtl.lIDE1MasterEmulationPort);
    rElement.getAttributeValue("IDE1SlaveEmulationPort", rCtl.lIDE1SlaveEmulationPort);
    rElement.getAttributeValue("useHostIOCache", rCtl.fUseHostIOCache);
}

void MachineConfigFile::loadStorageControllers(const xml::ElementNode &rElement, Storage &rStorage) const
{
    xml::NodesLoop Loop(rElement, "StorageController");
    while (const xml::ElementNode *pCtlNode = Loop.forAllNodes())
    {
        StorageController Ctl;
        if (!pCtlNode->getAttributeValue("name", Ctl.strName))
            throw ConfigFileError(this, pCtlNode, "Required StorageController/@name attribute is missing");
        if (m.enmVersion < SettingsVersion_v1_9)
            for (const LegacyName &rName : g_aLegacyNames)
                if (Ctl.strName == rName.pcszShort)
                    Ctl.strName = rName.pcszLong;

        pCtlNode->getAttributeValue("Instance", Ctl.ulInstance);
        pCtlNode->getAttributeValue("Bootable", Ctl.fBootable);

        const char *pcszType = nullptr;
        if (!pCtlNode->getAttributeValue("type", pcszType))
            throw ConfigFileError(this, pCtlNode, "Required StorageController/@type attribute is missing");
        const ControllerTypeText *pFound = nullptr;
        for (const ControllerTypeText &rEntry : g_aControllerTypes)
            if (!std::strcmp(rEntry.pcszText, pcszType)
                && (rEntry.enmType != StorageControllerType_I82078 || m.enmVersion >= SettingsVersion_v1_9))
                pFound = &rEntry;
        if (!pFound)
            throw ConfigFileError(this, pCtlNode, "Invalid value '%s' for StorageController/@type attribute", pcszType);
        Ctl.controllerType = pFound->enmType;
        Ctl.storageBus = pFound->enmBus;

        readStorageControllerPorts(*pCtlNode, Ctl);

        xml::NodesLoop Devices(*pCtlNode, "AttachedDevice");
        while (const xml::ElementNode *pDevNode = Devices.forAllNodes())
            readAttachedDevice(*pDevNode, Ctl);

        rStorage.llStorageControllers.push_back(std::move(Ctl));
    }
}

void MachineConfigFile::readAttachedDevice(const xml::ElementNode &rElement, StorageController &rCtl) const
{
    AttachedDevice Dev;
    const char *pcszType = nullptr;
    // Unknown or missing types, and removable drives in files that kept them elsewhere, are
    // skipped: older files may carry devices this reader does not describe.
    if (!rElement.getAttributeValue("type", pcszType))
        return;
    const bool fRemovableHere = m.enmVersion >= SettingsVersion_v1_9;
    if (!std::strcmp(pcszType, "HardDisk"))
    {
        Dev.deviceType = DeviceType_HardDisk;
        rElement.getAttributeValue("nonrotational", Dev.fNonRotational);
    }
    else if (fRemovableHere && !std::strcmp(pcszType, "DVD"))
    {
        Dev.deviceType = DeviceType_DVD;
        rElement.getAttributeValue("passthrough", Dev.fPassThrough);
        rElement.getAttributeValue("tempeject", Dev.fTempEject);
    }
    else if (fRemovableHere && !std::strcmp(pcszType, "Floppy"))
        Dev.deviceType = DeviceType_Floppy;
    else
        return;

    if (const xml::ElementNode *pImage = rElement.findChildElement("Image"))
    {
        com::Utf8Str strUuid;
        if (!pImage->getAttributeValue("uuid", strUuid))
            throw ConfigFileError(this, pImage, "Required AttachedDevice/Image/@uuid attribute is missing");
        parseUuidText(Dev.uuid, strUuid);
    }
    else if (Dev.deviceType == DeviceType_HardDisk)
        throw ConfigFileError(this, nullptr, "Required AttachedDevice/Image element is missing");
    else if (const xml::ElementNode *pHostDrive = rElement.findChildElement("HostDrive"))
    {
        if (!pHostDrive->getAttributeValue("src", Dev.strHostDriveSrc))
            throw ConfigFileError(this, pHostDrive, "Required AttachedDevice/HostDrive/@src attribute is missing");
    }

    if (!rElement.getAttributeValue("port", Dev.lPort))
        throw ConfigFileError(this, &rElement, "Required AttachedDevice/@port attribute is missing");
    if (!rElement.getAttributeValue("device", Dev.lDevice))
        throw ConfigFileError(this, &rElement, "Required AttachedDevice/@device attribute is missing");
    rElement.getAttributeValue("bandwidthGroup", Dev.strBwGroup);

    rCtl.llAttachedDevices.push_back(std::move(Dev));
}

void MachineConfigFile::storeStorageControllers(xml::ElementNode &rParent, const Storage &rStorage,
                                                bool fSkipRemovableMedia,
                                                std::list<xml::ElementNode *> *pllImages) const
{
    xml::ElementNode *pCtls = rParent.createChild("StorageControllers");
    for (const StorageController &rCtl : rStorage.llStorageControllers)
    {
        // Before 1.9 the floppy drive lives in "FloppyDrive" inside "Hardware".
        if (m.enmVersion < SettingsVersion_v1_9 && rCtl.controllerType == StorageControllerType_I82078)
            continue;

        xml::ElementNode *pCtl = pCtls->createChild("StorageController");
        com::Utf8Str strName = rCtl.strName;
        if (m.enmVersion < SettingsVersion_v1_8)
            for (const LegacyName &rName : g_aLegacyNames)
                if (strName == rName.pcszLong)
                    strName = rName.pcszShort;
        pCtl->setAttribute("name", strName);
        pCtl->setAttribute("type", controllerTypeText(rCtl.controllerType));
        pCtl->setAttribute("PortCount", rCtl.ulPortCount);
        if (m.enmVersion >= SettingsVersion_v1_9 && rCtl.ulInstance)
            pCtl->setAttribute("Instance", rCtl.ulInstance);
        if (m.enmVersion >= SettingsVersion_v1_10)
            pCtl->setAttribute("useHostIOCache", rCtl.fUseHostIOCache);
        if (m.enmVersion >= SettingsVersion_v1_11)
            pCtl->setAttribute("Bootable", rCtl.fBootable);
        if (rCtl.controllerType == StorageControllerType_IntelAhci)
        {
            pCtl->setAttribute("IDE0MasterEmulationPort", rCtl.lIDE0MasterEmulationPort);
            pCtl->setAttribute("IDE0SlaveEmulationPort", rCtl.lIDE0SlaveEmulationPort);
            pCtl->setAttribute("IDE1MasterEmulationPort", rCtl.lIDE1MasterEmulationPort);
            pCtl->setAttribute("IDE1SlaveEmulationPort", rCtl.lIDE1SlaveEmulationPort);
        }

        for (const AttachedDevice &rDev : rCtl.llAttachedDevices)
        {
            // Before 1.9 the DVD drive lives in "DVDDrive" inside "Hardware".
            if (m.enmVersion < SettingsVersion_v1_9 && rDev.deviceType == DeviceType_DVD)
                continue;
            xml::ElementNode *pDev = pCtl->createChild("AttachedDevice");
            if (rDev.deviceType == DeviceType_DVD)
            {
                pDev->setAttribute("passthrough", rDev.fPassThrough);
                if (rDev.fTempEject)
                    pDev->setAttribute("tempeject", true);
            }
            else if (rDev.deviceType == DeviceType_HardDisk && rDev.fNonRotational)
                pDev->setAttribute("nonrotational", true);
            pDev->setAttribute("type", deviceTypeText(rDev.deviceType));
            pDev->setAttribute("port", rDev.lPort);
            pDev->setAttribute("device", rDev.lDevice);
            if (rDev.strBwGroup.isNotEmpty())
                pDev->setAttribute("bandwidthGroup", rDev.strBwGroup);

            if (!rDev.uuid.isEmpty() && (rDev.deviceType == DeviceType_HardDisk || !fSkipRemovableMedia))
            {
                xml::ElementNode *pImage = pDev->createChild("Image");
                pImage->setAttribute("uuid", rDev.uuid.toStringCurly());
                if (pllImages)
                    pllImages->push_back(pImage);
            }
            else if (m.enmVersion >= SettingsVersion_v1_9 && rDev.strHostDriveSrc.isNotEmpty())
                pDev->createChild("HostDrive")->setAttribute("src", rDev.strHostDriveSrc);
        }
    }
}

} // namespace settings
