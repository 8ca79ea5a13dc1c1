// Storage forms of older machine files: the IDE and SATA controllers inside "Hardware" and the
// "HardDiskAttachments" element before 1.7, and the "DVDDrive" and "FloppyDrive" elements of
// "Hardware" that files before 1.9 hold their removable drives in.
#include <settings/machine-config-file.h>

#include "enum-text.h"

namespace settings {

namespace {

// Converts old storage elements to and from the controller list in Storage, where drives are
// devices attached to a controller. When loading, readLegacyIdeController and
// readLegacySataController append the controllers and have to run before
// loadLegacyHardDiskAttachments and loadLegacyDrives, which look up a controller by its bus and
// throw if a disk or DVD drive has none to go to. A floppy drive brings its own controller.
// storeLegacyDrives goes the other way and throws when the list holds more drives than one
// "DVDDrive" and one "FloppyDrive" element can express.
const EnumText<StorageControllerType> g_aIdeControllerTypes[] = {
    {StorageControllerType_PIIX3, "PIIX3"},
    {StorageControllerType_PIIX4, "PIIX4"},
    {StorageControllerType_ICH6, "ICH6"},
};

/** The medium or host drive of a legacy drive element; neither leaves the drive empty. */
void readLegacyDriveMedium(const MachineConfigFile &rFile, const xml::ElementNode &rElement, AttachedDevice &rDev)
{
    com::Utf8Str strUuid;
    const xml::ElementNode *pImage = rElement.findChildElement("Image");
    // An image with a uuid takes precedence over a host drive. An "Image" element without that
    // attribute counts as absent, and "HostDrive" is then tried.
    if (pImage && pImage->getAttributeValue("uuid", strUuid))
        rFile.parseUuidText(rDev.uuid, strUuid);
    else if (const xml::ElementNode *pHostDrive = rElement.findChildElement("HostDrive"))
        pHostDrive->getAttributeValue("src", rDev.strHostDriveSrc);
}

// Uses the same precedence as reading: if both an image and a host drive are set, the image is
// written. With neither, no child is created, which reads back as an empty drive.
void storeLegacyDriveMedium(xml::ElementNode &rElement, const AttachedDevice &rDev)
{
    if (!rDev.uuid.isEmpty())
        rElement.createChild("Image")->setAttribute("uuid", rDev.uuid.toStringCurly());
    else if (rDev.strHostDriveSrc.isNotEmpty())
        rElement.createChild("HostDrive")->setAttribute("src", rDev.strHostDriveSrc);
}

} // namespace

// Adds the controller with a fixed name and two ports, the two IDE channels. The type is optional,
// but a text missing from g_aIdeControllerTypes is an error. The controller is appended after this
// check, so a failure leaves the list as it was.
void MachineConfigFile::readLegacyIdeController(const xml::ElementNode &rElement, Storage &rStorage) const
{
    StorageController Ctl;
    Ctl.strName = "IDE Controller";
    Ctl.storageBus = StorageBus_IDE;
    Ctl.ulPortCount = 2;
    const char *pcszType = nullptr;
    if (rElement.getAttributeValue("type", pcszType) && !enumValue(g_aIdeControllerTypes, pcszType, Ctl.controllerType))
        throw ConfigFileError(this, &rElement, "Invalid value '%s' for IDEController/@type attribute", pcszType);
    rStorage.llStorageControllers.push_back(std::move(Ctl));
}

void MachineConfigFile::readLegacySataController(const xml::ElementNode &rElement, Storage &rStorage) const
{
    bool fEnabled = false;
    // A missing "enabled" attribute counts as disabled. No controller is added then, and a later
    // disk attachment with the bus "SATA" fails in loadLegacyHardDiskAttachments().
    if (!rElement.getAttributeValue("enabled", fEnabled) || !fEnabled)
        return;
    StorageController Ctl;
    Ctl.strName = "SATA Controller";
    Ctl.storageBus = StorageBus_SATA;
    Ctl.controllerType = StorageControllerType_IntelAhci;
    readStorageControllerPorts(rElement, Ctl);
    rStorage.llStorageControllers.push_back(std::move(Ctl));
}

// Distributes the disks over controllers that are already in rStorage. It creates none itself, so
// it has to run after the controllers have been read.
void MachineConfigFile::loadLegacyHardDiskAttachments(const xml::ElementNode &rElement, Storage &rStorage) const
{
    StorageController *pIde = nullptr;
    StorageController *pSata = nullptr;
    // One pass finds both targets, so the list is not searched again for each disk. A pointer
    // stays null if there is no such bus, which matters only once a disk asks for it.
    for (StorageController &rCtl : rStorage.llStorageControllers)
    {
        if (rCtl.storageBus == StorageBus_IDE)
            pIde = &rCtl;
        else if (rCtl.storageBus == StorageBus_SATA)
            pSata = &rCtl;
    }

    xml::NodesLoop Loop(rElement, "HardDiskAttachment");
    while (const xml::ElementNode *pNode = Loop.forAllNodes())
    {
        AttachedDevice Dev;
        Dev.deviceType = DeviceType_HardDisk;
        com::Utf8Str strUuid;
        if (!pNode->getAttributeValue("hardDisk", strUuid))
            throw ConfigFileError(this, pNode, "Required HardDiskAttachment/@hardDisk attribute is missing");
        parseUuidText(Dev.uuid, strUuid);

        com::Utf8Str strBus;
        if (!pNode->getAttributeValue("bus", strBus))
            throw ConfigFileError(this, pNode, "Required HardDiskAttachment/@bus attribute is missing");
        // The old "channel" becomes the port and "device" the position on it. A disk with
        // bus="IDE", channel="0" and device="1" ends up on the IDE controller at port 0, device 1.
        if (!pNode->getAttributeValue("channel", Dev.lPort))
            throw ConfigFileError(this, pNode, "Required HardDiskAttachment/@channel attribute is missing");
        if (!pNode->getAttributeValue("device", Dev.lDevice))
            throw ConfigFileError(this, pNode, "Required HardDiskAttachment/@device attribute is missing");

        StorageController *pCtl;
        // The bus names are matched exactly, and any other text is refused. On return from these
        // branches pCtl is set, since the remaining paths throw.
        if (strBus == "IDE")
        {
            if (!pIde)
                throw ConfigFileError(this, pNode, "HardDiskAttachment/@bus is 'IDE' but cannot find IDE controller");
            pCtl = pIde;
        }
        else if (strBus == "SATA")
        {
            if (!pSata)
                throw ConfigFileError(this, pNode, "HardDiskAttachment/@bus is 'SATA' but cannot find SATA controller");
            pCtl = pSata;
        }
        else
            throw ConfigFileError(this, pNode, "HardDiskAttachment/@bus attribute has illegal value '%s'", strBus.c_str());
        pCtl->llAttachedDevices.push_back(std::move(Dev));
    }
}

// Handles the drive elements among all children of "Hardware" and passes over the others. The
// controllers must be loaded beforehand, because a DVD drive is attached to an existing one.
void MachineConfigFile::loadLegacyDrives(const xml::ElementNode &rHardware, Storage &rStorage) const
{
    // The DVD drives go to the first IDE controller. Looked up once: only floppy controllers are
    // appended here, and a file with many drive elements must not cost a pass over the list each.
    StorageController *pIde = nullptr;
    for (StorageController &rCtl : rStorage.llStorageControllers)
        if (rCtl.storageBus == StorageBus_IDE)
        {
            pIde = &rCtl;
            break;
        }

    xml::NodesLoop Loop(rHardware);
    while (const xml::ElementNode *pNode = Loop.forAllNodes())
    {
        if (pNode->nameEquals("DVDDrive"))
        {
            AttachedDevice Dev;
            Dev.deviceType = DeviceType_DVD;
            // Old files do not say where the DVD drive sits, so it gets a fixed place: port 1,
            // device 0, the master of the secondary channel.
            Dev.lPort = 1;
            Dev.lDevice = 0;
            pNode->getAttributeValue("passthrough", Dev.fPassThrough);
            pNode->getAttributeValue("tempeject", Dev.fTempEject);
            readLegacyDriveMedium(*this, *pNode, Dev);
            // Checked when a drive is met and not before the loop, so that hardware without a DVD
            // drive loads without an IDE controller.
            if (!pIde)
                throw ConfigFileError(this, pNode, "Internal error: found DVD drive but IDE controller does not exist");
            pIde->llAttachedDevices.push_back(std::move(Dev));
        }
        else if (pNode->nameEquals("FloppyDrive"))
        {
            bool fEnabled = false;
            // A floppy drive that is disabled, or lacks the attribute, leaves no trace in the
            // list: neither a device nor a controller.
            if (!pNode->getAttributeValue("enabled", fEnabled) || !fEnabled)
                continue;
            StorageController Ctl;
            Ctl.strName = "Floppy Controller";
            Ctl.storageBus = StorageBus_Floppy;
            Ctl.controllerType = StorageControllerType_I82078;
            Ctl.ulPortCount = 1;
            AttachedDevice Dev;
            Dev.deviceType = DeviceType_Floppy;
            readLegacyDriveMedium(*this, *pNode, Dev);
            // The device is attached before the controller is moved into the list; afterwards Ctl
            // no longer holds the contents to add to.
            Ctl.llAttachedDevices.push_back(std::move(Dev));
            rStorage.llStorageControllers.push_back(std::move(Ctl));
        }
    }
}

// Translates the controller list back into the two drive elements. It looks for DVD drives on IDE
// controllers and for devices on floppy controllers; anything else is passed over without an
// error.
void MachineConfigFile::storeLegacyDrives(xml::ElementNode &rHardware, const Storage &rStorage) const
{
    // Both elements are created up front, so they are present and in this order even when the
    // machine has no such drive.
    xml::ElementNode *pDvd = rHardware.createChild("DVDDrive");
    xml::ElementNode *pFloppy = rHardware.createChild("FloppyDrive");
    bool fDvdWritten = false;
    bool fFloppyWritten = false;
    for (const StorageController &rCtl : rStorage.llStorageControllers)
    {
        if (rCtl.storageBus == StorageBus_IDE)
        {
            for (const AttachedDevice &rDev : rCtl.llAttachedDevices)
            {
                if (rDev.deviceType != DeviceType_DVD)
                    continue;
                // The flag spans all IDE controllers, so two DVD drives are refused whether they
                // share a controller or not. Hard disks are skipped before this test and do not
                // count.
                if (fDvdWritten)
                    throw ConfigFileError(this, nullptr,
                                          "Internal error: cannot save more than one DVD drive with old settings format");
                fDvdWritten = true;
                pDvd->setAttribute("passthrough", rDev.fPassThrough);
                if (rDev.fTempEject)
                    pDvd->setAttribute("tempeject", true);
                storeLegacyDriveMedium(*pDvd, rDev);
            }
        }
        else if (rCtl.storageBus == StorageBus_Floppy)
        {
            // The size test catches two devices on one controller, and fFloppyWritten catches a
            // second controller with a device. A controller without devices is skipped and does
            // not count as a drive.
            if (rCtl.llAttachedDevices.size() > 1)
                throw ConfigFileError(this, nullptr,
                                      "Internal error: floppy controller cannot have more than one device attachment");
            if (rCtl.llAttachedDevices.empty())
                continue;
            if (fFloppyWritten)
                throw ConfigFileError(this, nullptr,
                                      "Internal error: cannot save more than one floppy drive with old settings format");
            fFloppyWritten = true;
            pFloppy->setAttribute("enabled", true);
            storeLegacyDriveMedium(*pFloppy, rCtl.llAttachedDevices.front());
        }
    }
    // States the absence of a floppy drive explicitly. loadLegacyDrives() then creates no floppy
    // controller.
    if (!fFloppyWritten)
        pFloppy->setAttribute("enabled", false);
}

} // namespace settings
