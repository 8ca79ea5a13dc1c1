// The "Hardware" element of the machine settings file: processors, memory, firmware, input
// devices, chipset, boot order, display and BIOS, with the network adapters of its "Network".
#include <settings/machine-config-file.h>

#include "enum-text.h"

#include <cstring>

namespace settings {

namespace {

// Reading accepts both the words and the digits, so type="2" gives FirmwareType_EFI. BIOS is in
// the table for reading: storeHardware writes no "Firmware" element for it.
const EnumText<FirmwareType> g_aFirmwareTypes[] = {
    {FirmwareType_BIOS, "BIOS"},   {FirmwareType_EFI, "EFI"},     {FirmwareType_EFI32, "EFI32"},
    {FirmwareType_EFI64, "EFI64"}, {FirmwareType_EFIDUAL, "EFIDUAL"},
    // Numeric forms of older files.
    {FirmwareType_BIOS, "1"},      {FirmwareType_EFI, "2"},
};
const EnumText<PointingHidType> g_aPointingTypes[] = {
    {PointingHidType_None, "None"},           {PointingHidType_PS2Mouse, "PS2Mouse"},
    {PointingHidType_USBMouse, "USBMouse"},   {PointingHidType_USBTablet, "USBTablet"},
    {PointingHidType_ComboMouse, "ComboMouse"},
};
const EnumText<KeyboardHidType> g_aKeyboardTypes[] = {
    {KeyboardHidType_None, "None"},
    {KeyboardHidType_PS2Keyboard, "PS2Keyboard"},
    {KeyboardHidType_USBKeyboard, "USBKeyboard"},
    {KeyboardHidType_ComboKeyboard, "ComboKeyboard"},
};
const EnumText<ChipsetType> g_aChipsetTypes[] = {{ChipsetType_PIIX3, "PIIX3"}, {ChipsetType_ICH9, "ICH9"}};
// "None" is a real entry: a boot position may be present and hold no device, which differs from a
// position that is absent from the map.
const EnumText<DeviceType> g_aBootDevices[] = {
    {DeviceType_Null, "None"},         {DeviceType_Floppy, "Floppy"},   {DeviceType_DVD, "DVD"},
    {DeviceType_HardDisk, "HardDisk"}, {DeviceType_Network, "Network"},
};
// Read after upper-casing; written in the mixed-case form.
const EnumText<BIOSBootMenuMode> g_aBootMenuModes[] = {
    {BIOSBootMenuMode_Disabled, "Disabled"},
    {BIOSBootMenuMode_MenuOnly, "MenuOnly"},
    {BIOSBootMenuMode_MessageAndMenu, "MessageAndMenu"},
};

/** Positions in the file are one-based and below this bound. */
constexpr uint32_t g_uBootPositionBound = 5;

// Creates a new child on each call and does not look for an existing one, so it must be called
// once per name and parent. It is the counterpart of readEnabledChild.
void enabledChild(xml::ElementNode &rParent, const char *pcszName, bool f)
{
    rParent.createChild(pcszName)->setAttribute("enabled", f);
}

// If either the child or its attribute is missing, rf keeps its value. Callers pass the settings
// field itself, so the field's starting value acts as the default.
void readEnabledChild(const xml::ElementNode &rParent, const char *pcszName, bool &rf)
{
    if (const xml::ElementNode *pChild = rParent.findChildElement(pcszName))
        pChild->getAttributeValue("enabled", rf);
}

} // namespace

// Sets the boot order used when a file has no "Boot" element: floppy, DVD, hard disk. Keys count
// from zero, while the file counts from one, so key 0 is saved as position 1. Key 3, the last one
// a file may set, stays absent.
Hardware::Hardware()
{
    mapBootOrder[0] = DeviceType_Floppy;
    mapBootOrder[1] = DeviceType_DVD;
    mapBootOrder[2] = DeviceType_HardDisk;
}

// Adds one entry per "Cpu" element. The id is all that an entry holds, so a missing one is an
// error.
void MachineConfigFile::loadCpuTree(const xml::ElementNode &rElement, CpuList &rList) const
{
    xml::NodesLoop Loop(rElement, "Cpu");
    while (const xml::ElementNode *pNode = Loop.forAllNodes())
    {
        Cpu CpuEntry;
        if (!pNode->getAttributeValue("id", CpuEntry.ulId))
            throw ConfigFileError(this, pNode, "Required Cpu/@id attribute is missing");
        rList.push_back(CpuEntry);
    }
}

// Only the leaf's id is required. A register attribute that is missing leaves the value with which
// a new CpuIdLeaf starts.
void MachineConfigFile::loadCpuIdTree(const xml::ElementNode &rElement, CpuIdLeafsList &rList) const
{
    xml::NodesLoop Loop(rElement, "CpuIdLeaf");
    while (const xml::ElementNode *pNode = Loop.forAllNodes())
    {
        CpuIdLeaf Leaf;
        if (!pNode->getAttributeValue("id", Leaf.ulId))
            throw ConfigFileError(this, pNode, "Required CpuId/@id attribute is missing");
        pNode->getAttributeValue("eax", Leaf.ulEax);
        pNode->getAttributeValue("ebx", Leaf.ulEbx);
        pNode->getAttributeValue("ecx", Leaf.ulEcx);
        pNode->getAttributeValue("edx", Leaf.ulEdx);
        rList.push_back(Leaf);
    }
}

// Reads the attributes of "CPU" and then its children, most of them optional on/off elements.
// Settings that the file does not mention keep their value in rHw, apart from PAE in formats below
// 1.9.
void MachineConfigFile::readCpu(const xml::ElementNode &rElement, Hardware &rHw) const
{
    // The count is looked for as an attribute first and in a "CPUCount" child only if that fails.
    // If neither gives one, cCPUs is unchanged.
    if (!rElement.getAttributeValue("count", rHw.cCPUs))
        if (const xml::ElementNode *pCount = rElement.findChildElement("CPUCount"))
            pCount->getAttributeValue("count", rHw.cCPUs);
    rElement.getAttributeValue("hotplug", rHw.fCpuHotPlug);
    rElement.getAttributeValue("executionCap", rHw.ulCpuExecutionCap);
    // Must come after "hotplug" has been read. With hot-plugging off, a "CpuTree" in the file is
    // ignored and llCpus gains no entries.
    if (rHw.fCpuHotPlug)
        if (const xml::ElementNode *pTree = rElement.findChildElement("CpuTree"))
            loadCpuTree(*pTree, rHw.llCpus);

    if (const xml::ElementNode *pVirtEx = rElement.findChildElement("HardwareVirtEx"))
    {
        pVirtEx->getAttributeValue("enabled", rHw.fHardwareVirt);
        pVirtEx->getAttributeValue("exclusive", rHw.fHardwareVirtExclusive);
    }
    readEnabledChild(rElement, "HardwareVirtExNestedPaging", rHw.fNestedPaging);
    readEnabledChild(rElement, "HardwareVirtExLargePages", rHw.fLargePages);
    readEnabledChild(rElement, "HardwareVirtExVPID", rHw.fVPID);
    readEnabledChild(rElement, "HardwareVirtForce", rHw.fHardwareVirtForce);
    if (const xml::ElementNode *pPAE = rElement.findChildElement("PAE"))
        pPAE->getAttributeValue("enabled", rHw.fPAE);
    else if (m.enmVersion < SettingsVersion_v1_9)
        rHw.fPAE = false; // older files wrote "PAE" only when it was on
    readEnabledChild(rElement, "SyntheticCpu", rHw.fSyntheticCpu);
    if (const xml::ElementNode *pTree = rElement.findChildElement("CpuIdTree"))
        loadCpuIdTree(*pTree, rHw.llCpuIdLeafs);
}

// Turns one-based positions into zero-based map keys. Positions must be unique and between 1 and
// 4, and each needs a known device; the order of the elements and gaps between positions do not
// matter.
void MachineConfigFile::readBootOrder(const xml::ElementNode &rElement, BootOrderMap &rMap) const
{
    // Drops the order set by the Hardware constructor, so that it does not mix with the file's. An
    // empty "Boot" element thus leaves no boot devices at all, while a missing one keeps the
    // defaults.
    rMap.clear();
    xml::NodesLoop Loop(rElement, "Order");
    while (const xml::ElementNode *pOrder = Loop.forAllNodes())
    {
        uint32_t uPosition = 0;
        if (!pOrder->getAttributeValue("position", uPosition))
            throw ConfigFileError(this, pOrder, "Required Boot/Order/@position attribute is missing");
        // This check must precede the subtraction below: position 0 would wrap around to the
        // largest uint32_t as a key. With the bound at 5, position 4 passes and 5 is refused.
        if (uPosition < 1 || uPosition >= g_uBootPositionBound)
            throw ConfigFileError(this, pOrder,
                                  "Invalid value '%RU32' in Boot/Order/@position: must be greater than 0 and less than %RU32",
                                  uPosition, g_uBootPositionBound);
        // Without this test a second entry for the same position would silently replace the first.
        if (rMap.count(uPosition - 1))
            throw ConfigFileError(this, pOrder, "Invalid value '%RU32' in Boot/Order/@position: value is not unique",
                                  uPosition);
        const char *pcszDevice = nullptr;
        if (!pOrder->getAttributeValue("device", pcszDevice))
            throw ConfigFileError(this, pOrder, "Required Boot/Order/@device attribute is missing");
        DeviceType enmDevice;
        if (!enumValue(g_aBootDevices, pcszDevice, enmDevice))
            throw ConfigFileError(this, pOrder, "Invalid value '%s' in Boot/Order/@device attribute", pcszDevice);
        rMap[uPosition - 1] = enmDevice;
    }
}

// Every child of "BIOS" is optional here, and a missing one leaves its settings alone. Only an
// unknown boot menu mode raises an error.
void MachineConfigFile::readBIOS(const xml::ElementNode &rElement, BIOSSettings &rBios) const
{
    readEnabledChild(rElement, "ACPI", rBios.fACPIEnabled);
    readEnabledChild(rElement, "IOAPIC", rBios.fIOAPICEnabled);
    if (const xml::ElementNode *pLogo = rElement.findChildElement("Logo"))
    {
        pLogo->getAttributeValue("fadeIn", rBios.fLogoFadeIn);
        pLogo->getAttributeValue("fadeOut", rBios.fLogoFadeOut);
        pLogo->getAttributeValue("displayTime", rBios.ulLogoDisplayTime);
        pLogo->getAttributeValue("imagePath", rBios.strLogoImagePath);
    }
    if (const xml::ElementNode *pBootMenu = rElement.findChildElement("BootMenu"))
    {
        com::Utf8Str strMode;
        if (pBootMenu->getAttributeValue("mode", strMode))
        {
            strMode.toUpper();
            bool fFound = false;
            // Both sides are compared in upper case, so "menuonly" matches "MenuOnly". The loop
            // runs on after a match, which changes nothing as the three words differ.
            for (const EnumText<BIOSBootMenuMode> &rEntry : g_aBootMenuModes)
                if (com::Utf8Str(rEntry.pcszText).toUpper() == strMode)
                {
                    rBios.biosBootMenuMode = rEntry.enmValue;
                    fFound = true;
                }
            // The check stays inside the test for the attribute: a "BootMenu" without a mode is
            // accepted, a mode without a match is not.
            if (!fFound)
                throw ConfigFileError(this, pBootMenu, "Invalid value '%s' in BootMenu/@mode attribute", strMode.c_str());
        }
    }
    readEnabledChild(rElement, "PXEDebug", rBios.fPXEDebugEnabled);
    if (const xml::ElementNode *pOffset = rElement.findChildElement("TimeOffset"))
        pOffset->getAttributeValue("value", rBios.llTimeOffset);
}

// Unlike the other readers it is not const, because the clock flag goes to userData. Children are
// handled by name in the order of the file, so their order is free; names not listed go to
// readHardwareDevice. rStorage is passed on only for formats below 1.7, where drive controllers
// are described inside the hardware.
void MachineConfigFile::loadHardware(const xml::ElementNode &rElement, Hardware &rHw, Storage &rStorage)
{
    // A file that gives no hardware version gets one from its format: "1" below 1.7 and "2" from
    // there on. An explicit attribute always wins.
    if (!rElement.getAttributeValue("version", rHw.strVersion))
        rHw.strVersion = m.enmVersion < SettingsVersion_v1_7 ? "1" : "2";
    com::Utf8Str strUuid;
    if (rElement.getAttributeValue("uuid", strUuid))
        parseUuidText(rHw.uuid, strUuid);

    xml::NodesLoop Loop(rElement);
    while (const xml::ElementNode *pChild = Loop.forAllNodes())
    {
        const char *pcszText = nullptr;
        if (pChild->nameEquals("CPU"))
            readCpu(*pChild, rHw);
        else if (pChild->nameEquals("Memory"))
        {
            pChild->getAttributeValue("RAMSize", rHw.ulMemorySizeMB);
            pChild->getAttributeValue("PageFusion", rHw.fPageFusionEnabled);
        }
        else if (pChild->nameEquals("Firmware"))
        {
            if (pChild->getAttributeValue("type", pcszText) && !enumValue(g_aFirmwareTypes, pcszText, rHw.firmwareType))
                throw ConfigFileError(this, pChild, "Invalid value '%s' in Firmware/@type", pcszText);
        }
        else if (pChild->nameEquals("HID"))
        {
            // Keyboard and pointing device are separate attributes, so a file may set one and
            // leave the other as it was. In each test the lookup runs only after the attribute was
            // found.
            if (pChild->getAttributeValue("Keyboard", pcszText) && !enumValue(g_aKeyboardTypes, pcszText, rHw.keyboardHidType))
                throw ConfigFileError(this, pChild, "Invalid value '%s' in HID/Keyboard/@type", pcszText);
            if (pChild->getAttributeValue("Pointing", pcszText) && !enumValue(g_aPointingTypes, pcszText, rHw.pointingHidType))
                throw ConfigFileError(this, pChild, "Invalid value '%s' in HID/Pointing/@type", pcszText);
        }
        else if (pChild->nameEquals("Chipset"))
        {
            if (pChild->getAttributeValue("type", pcszText) && !enumValue(g_aChipsetTypes, pcszText, rHw.chipsetType))
                throw ConfigFileError(this, pChild, "Invalid value '%s' in Chipset/@type", pcszText);
        }
        else if (pChild->nameEquals("HPET"))
            pChild->getAttributeValue("enabled", rHw.fHPETEnabled);
        else if (pChild->nameEquals("Boot"))
            readBootOrder(*pChild, rHw.mapBootOrder);
        else if (pChild->nameEquals("Display"))
        {
            pChild->getAttributeValue("VRAMSize", rHw.ulVRAMSizeMB);
            // Like the 3D flag below, the monitor count is accepted in two spellings. The
            // capitalised one is tried only if the other is missing; storeHardware writes the
            // small-letter form.
            if (!pChild->getAttributeValue("monitorCount", rHw.cMonitors))
                pChild->getAttributeValue("MonitorCount", rHw.cMonitors);
            if (!pChild->getAttributeValue("accelerate3D", rHw.fAccelerate3D))
                pChild->getAttributeValue("Accelerate3D", rHw.fAccelerate3D);
            pChild->getAttributeValue("accelerate2DVideo", rHw.fAccelerate2DVideo);
        }
        else if (pChild->nameEquals("BIOS"))
        {
            readBIOS(*pChild, rHw.biosSettings);
            // The controller is a child of "BIOS" in these formats, which is why it is handled
            // here and not as a branch of its own. From 1.7 on it is ignored at this place.
            if (m.enmVersion < SettingsVersion_v1_7)
                if (const xml::ElementNode *pIde = pChild->findChildElement("IDEController"))
                    readLegacyIdeController(*pIde, rStorage);
        }
        else if (pChild->nameEquals("SATAController"))
        {
            // The version test sits inside the branch so that the element is still recognised in
            // later formats, where it is skipped and does not reach readHardwareDevice.
            if (m.enmVersion < SettingsVersion_v1_7)
                readLegacySataController(*pChild, rStorage);
        }
        else if (pChild->nameEquals("Network"))
            loadNetworkAdapters(*pChild, rHw.llNetworkAdapters);
        else if (pChild->nameEquals("RTC"))
        {
            // One flag per file: a snapshot's element sets the machine's.
            com::Utf8Str strMode;
            pChild->getAttributeValue("localOrUTC", strMode);
            // The comparison is exact: only "UTC" selects UTC, while "utc", "local" or a missing
            // attribute means local time. A file without an "RTC" element leaves the flag alone.
            userData.fRTCUseUTC = strMode == "UTC";
        }
        else
            readHardwareDevice(*pChild, rHw);
    }

    // UINT32_MAX marks a memory size that was never read, so rHw has to come in with that value
    // for the test to work. It stands after the loop because "Memory" may appear anywhere among
    // the children.
    if (rHw.ulMemorySizeMB == UINT32_MAX)
        throw ConfigFileError(this, &rElement, "Required Memory/@RAMSize element/attribute is missing");
}

// Builds the whole "Hardware" element for the format in m.enmVersion. Settings that the format
// cannot hold are left out without an error, so saving in an older format may lose them. The
// display, USB filters, network adapters and remaining devices are added by other methods at their
// place in the sequence.
void MachineConfigFile::storeHardware(xml::ElementNode &rParent, const Hardware &rHw, const Storage &rStorage) const
{
    const SettingsVersion enmVer = m.enmVersion;
    xml::ElementNode *pHw = rParent.createChild("Hardware");
    if (enmVer >= SettingsVersion_v1_4)
        pHw->setAttribute("version", rHw.strVersion);
    // The UUID is written from 1.9 on and only if one is set, in the form with curly braces.
    if (enmVer >= SettingsVersion_v1_9 && rHw.uuid.isNotEmpty())
        pHw->setAttribute("uuid", rHw.uuid.toStringCurly());

    xml::ElementNode *pCpu = pHw->createChild("CPU");
    xml::ElementNode *pVirtEx = pCpu->createChild("HardwareVirtEx");
    pVirtEx->setAttribute("enabled", rHw.fHardwareVirt);
    if (enmVer >= SettingsVersion_v1_9)
        pVirtEx->setAttribute("exclusive", rHw.fHardwareVirtExclusive);
    enabledChild(*pCpu, "HardwareVirtExNestedPaging", rHw.fNestedPaging);
    enabledChild(*pCpu, "HardwareVirtExVPID", rHw.fVPID);
    enabledChild(*pCpu, "PAE", rHw.fPAE);
    // Written only when on. When it is off there is no element, and readCpu leaves the field at
    // its starting value.
    if (rHw.fSyntheticCpu)
        enabledChild(*pCpu, "SyntheticCpu", true);
    pCpu->setAttribute("count", rHw.cCPUs);
    // A cap of 100 is not written, so a reader keeps the value its Hardware started with; a cap of
    // 50 gives executionCap="50".
    if (rHw.ulCpuExecutionCap != 100)
        pCpu->setAttribute("executionCap", rHw.ulCpuExecutionCap);
    enabledChild(*pCpu, "HardwareVirtExLargePages", rHw.fLargePages);
    if (enmVer >= SettingsVersion_v1_9)
        enabledChild(*pCpu, "HardwareVirtForce", rHw.fHardwareVirtForce);
    if (enmVer >= SettingsVersion_v1_10)
    {
        pCpu->setAttribute("hotplug", rHw.fCpuHotPlug);
        // The tree depends on the list and not on fCpuHotPlug. readCpu takes it in only when
        // "hotplug" is on, so entries saved with the flag off are not read back.
        if (!rHw.llCpus.empty())
        {
            xml::ElementNode *pTree = pCpu->createChild("CpuTree");
            for (const Cpu &rCpu : rHw.llCpus)
                pTree->createChild("Cpu")->setAttribute("id", rCpu.ulId);
        }
    }
    // This list has no version test and is saved in every format, as long as it has entries.
    if (!rHw.llCpuIdLeafs.empty())
    {
        xml::ElementNode *pTree = pCpu->createChild("CpuIdTree");
        for (const CpuIdLeaf &rLeaf : rHw.llCpuIdLeafs)
        {
            xml::ElementNode *pLeaf = pTree->createChild("CpuIdLeaf");
            pLeaf->setAttribute("id", rLeaf.ulId);
            pLeaf->setAttribute("eax", rLeaf.ulEax);
            pLeaf->setAttribute("ebx", rLeaf.ulEbx);
            pLeaf->setAttribute("ecx", rLeaf.ulEcx);
            pLeaf->setAttribute("edx", rLeaf.ulEdx);
        }
    }

    xml::ElementNode *pMemory = pHw->createChild("Memory");
    pMemory->setAttribute("RAMSize", rHw.ulMemorySizeMB);
    if (enmVer >= SettingsVersion_v1_10)
        pMemory->setAttribute("PageFusion", rHw.fPageFusionEnabled);

    // BIOS is expressed by the absence of the element. Formats below 1.9 have no such element, so
    // another firmware type is not kept there.
    if (enmVer >= SettingsVersion_v1_9 && rHw.firmwareType != FirmwareType_BIOS)
        pHw->createChild("Firmware")->setAttribute("type", enumText(g_aFirmwareTypes, rHw.firmwareType));
    // Input devices and the HPET flag share the limit of 1.10. "HPET" is a child of "Hardware" and
    // not of "HID", hence pHw as its parent.
    if (enmVer >= SettingsVersion_v1_10)
    {
        xml::ElementNode *pHid = pHw->createChild("HID");
        pHid->setAttribute("Pointing", enumText(g_aPointingTypes, rHw.pointingHidType));
        pHid->setAttribute("Keyboard", enumText(g_aKeyboardTypes, rHw.keyboardHidType));
        enabledChild(*pHw, "HPET", rHw.fHPETEnabled);
    }
    if (enmVer >= SettingsVersion_v1_11)
        pHw->createChild("Chipset")->setAttribute("type", enumText(g_aChipsetTypes, rHw.chipsetType));

    xml::ElementNode *pBoot = pHw->createChild("Boot");
    for (const auto &[uPosition, enmDevice] : rHw.mapBootOrder)
    {
        xml::ElementNode *pOrder = pBoot->createChild("Order");
        // Reverses the shift made in readBootOrder: key 0 becomes position 1. With the
        // constructor's defaults the file gets positions 1 to 3.
        pOrder->setAttribute("position", uPosition + 1);
        pOrder->setAttribute("device", enumText(g_aBootDevices, enmDevice));
    }

    xml::ElementNode *pDisplay = pHw->createChild("Display");
    pDisplay->setAttribute("VRAMSize", rHw.ulVRAMSizeMB);
    pDisplay->setAttribute("monitorCount", rHw.cMonitors);
    pDisplay->setAttribute("accelerate3D", rHw.fAccelerate3D);
    if (enmVer >= SettingsVersion_v1_8)
        pDisplay->setAttribute("accelerate2DVideo", rHw.fAccelerate2DVideo);

    // Adds "RemoteDisplay" between "Display" and "BIOS". readHardwareDevice reads it, although it
    // is written from here and not from storeHardwareDevices.
    storeRemoteDisplay(*pHw, rHw.qrdeSettings);

    const BIOSSettings &rBios = rHw.biosSettings;
    xml::ElementNode *pBios = pHw->createChild("BIOS");
    enabledChild(*pBios, "ACPI", rBios.fACPIEnabled);
    enabledChild(*pBios, "IOAPIC", rBios.fIOAPICEnabled);
    xml::ElementNode *pLogo = pBios->createChild("Logo");
    pLogo->setAttribute("fadeIn", rBios.fLogoFadeIn);
    pLogo->setAttribute("fadeOut", rBios.fLogoFadeOut);
    pLogo->setAttribute("displayTime", rBios.ulLogoDisplayTime);
    if (rBios.strLogoImagePath.isNotEmpty())
        pLogo->setAttribute("imagePath", rBios.strLogoImagePath);
    // The API keeps any mode it is given; the file has words for three, and every mode other
    // than the first two shows the message and the menu.
    BIOSBootMenuMode const enmBootMenu =
        rBios.biosBootMenuMode == BIOSBootMenuMode_Disabled || rBios.biosBootMenuMode == BIOSBootMenuMode_MenuOnly
            ? rBios.biosBootMenuMode
            : BIOSBootMenuMode_MessageAndMenu;
    pBios->createChild("BootMenu")->setAttribute("mode", enumText(g_aBootMenuModes, enmBootMenu));
    pBios->createChild("TimeOffset")->setAttribute("value", rBios.llTimeOffset);
    enabledChild(*pBios, "PXEDebug", rBios.fPXEDebugEnabled);

    // The only use of rStorage in this method: formats below 1.9 get drive information inside
    // "Hardware".
    if (enmVer < SettingsVersion_v1_9)
        storeLegacyDrives(*pHw, rStorage);

    xml::ElementNode *pUsb = pHw->createChild("USBController");
    pUsb->setAttribute("enabled", rHw.usbController.fEnabled);
    pUsb->setAttribute("enabledEhci", rHw.usbController.fEnabledEHCI);
    storeUsbFilters(*pUsb, rHw.usbController.llDeviceFilters, false /*fHostMode*/);

    storeNetworkAdapters(*pHw, rHw.llNetworkAdapters);
    // Comes last, so the serial ports and all that follows them stand after the network adapters
    // in the file. Both calls add their elements directly to "Hardware".
    storeHardwareDevices(*pHw, rHw);
}

} // namespace settings
