// The device elements of "Hardware" beside the core ones: remote display, USB controller,
// serial and parallel ports, audio, real-time clock, shared folders, clipboard, memory
// balloon, guest properties, I/O settings with bandwidth groups, and host PCI devices.
#include <settings/machine-config-file.h>

#include "enum-text.h"

#include <rt/err.h>
#include <rt/strtonum.h>
#include <rt/utf8.h>

#include <set>

namespace settings {

namespace {

// storeRemoteDisplay writes these words through enumText and readRemoteDisplay matches them
// through enumValueAnyCase, so "guest" and "GUEST" both give AuthType_Guest.
const EnumText<AuthType> g_aAuthTypes[] = {
    {AuthType_Null, "Null"}, {AuthType_External, "External"}, {AuthType_Guest, "Guest"}};
// The mode also decides which attributes a serial port gets on saving: storeHardwareDevices writes
// "server" for HostPipe alone and "path" for the three connected modes. A new mode needs a look at
// those conditions as well as an entry here.
const EnumText<PortMode> g_aPortModes[] = {
    {PortMode_Disconnected, "Disconnected"}, {PortMode_HostPipe, "HostPipe"},
    {PortMode_HostDevice, "HostDevice"},     {PortMode_RawFile, "RawFile"}};
// When the format is below 1.11, storeHardwareDevices puts AC97 in place of HDA before it looks up
// the word here.
const EnumText<AudioControllerType> g_aAudioControllers[] = {
    {AudioControllerType_AC97, "AC97"}, {AudioControllerType_SB16, "SB16"}, {AudioControllerType_HDA, "HDA"}};
// Read without regard to case; "DSOUND" is an older name of DirectSound.
const EnumText<AudioDriverType> g_aAudioDrivers[] = {
    {AudioDriverType_Null, "Null"},           {AudioDriverType_WinMM, "WinMM"},
    {AudioDriverType_OSS, "OSS"},             {AudioDriverType_ALSA, "ALSA"},
    {AudioDriverType_DirectSound, "DirectSound"}, {AudioDriverType_CoreAudio, "CoreAudio"},
    {AudioDriverType_MMPM, "MMPM"},           {AudioDriverType_Pulse, "Pulse"},
    {AudioDriverType_OtherHostAudio, "OtherHostAudio"}, {AudioDriverType_DirectSound, "DSOUND"}};
const EnumText<ClipboardMode> g_aClipboardModes[] = {
    {ClipboardMode_Disabled, "Disabled"}, {ClipboardMode_HostToGuest, "HostToGuest"},
    {ClipboardMode_GuestToHost, "GuestToHost"}, {ClipboardMode_Bidirectional, "Bidirectional"}};
// The reader alone uses this table. storeHardwareDevices picks between the two words itself, so a
// further type has to be added there too, or it would be saved as "Disk".
const EnumText<BandwidthGroupType> g_aBandwidthGroupTypes[] = {
    {BandwidthGroupType_Disk, "Disk"}, {BandwidthGroupType_Network, "Network"}};

/** Compares after upper-casing the file's text, as the older writers varied the case. */
template <typename T, size_t N>
bool enumValueAnyCase(const EnumText<T> (&aTable)[N], const com::Utf8Str &rUpper, T &renmValue)
{
    // The caller must have upper-cased rUpper already, because only the table's side is converted
    // here. The text "winmm" has to arrive as "WINMM" to equal the upper-cased "WinMM"; passed as
    // it stood, it would match nothing.
    for (const EnumText<T> &rEntry : aTable)
        if (com::Utf8Str(rEntry.pcszText).toUpper() == rUpper)
        {
            renmValue = rEntry.enmValue;
            return true;
        }
    // Without a match renmValue still holds what the caller put in, and the callers turn the false
    // into a ConfigFileError.
    return false;
}

// These four keys link the attributes of the older formats to the generic property map. A "port"
// attribute read from a 1.10 file is kept under "TCP/Ports", goes back to "port" when a format
// below 1.11 is saved, and becomes a "Property" element from 1.11 on. Reader and writer must use
// the same keys, or the setting is lost between formats.
const char *const g_pcszPropPorts = "TCP/Ports";
const char *const g_pcszPropAddress = "TCP/Address";
const char *const g_pcszPropVideoEnabled = "VideoChannel/Enabled";
const char *const g_pcszPropVideoQuality = "VideoChannel/Quality";

// Limits a quality to the range 10 to 100: 5 becomes 10, 60 stays, 250 becomes 100. Both the
// reader and the writer of "VideoChannel" pass through here, so neither lets a value outside the
// range into the map or the file.
uint32_t clampQuality(uint32_t uQuality) noexcept
{
    return uQuality > 100 ? 100 : uQuality < 10 ? 10 : uQuality;
}

// Looks a key up without adding it, as operator[] would do. Null means the key is absent, which is
// different from a present but empty text; callers check both where it matters. The pointer refers
// into the map and is good only while that entry exists.
const com::Utf8Str *findProperty(const StringsMap &rMap, const char *pcszName)
{
    auto It = rMap.find(pcszName);
    return It == rMap.end() ? nullptr : &It->second;
}

} // namespace

// Fills the plain fields directly and turns the older attributes into map entries. The order
// matters: "port", "netAddress" and "VideoChannel" are taken first and "QRDEProperties" last, so
// that an explicit property of the same name replaces the value from the older form.
void MachineConfigFile::readRemoteDisplay(const xml::ElementNode &rElement, QRDESettings &rQrde) const
{
    rElement.getAttributeValue("enabled", rQrde.fEnabled);
    com::Utf8Str str;
    if (rElement.getAttributeValue("port", str))
        rQrde.mapProperties[g_pcszPropPorts] = str;
    if (rElement.getAttributeValue("netAddress", str))
        rQrde.mapProperties[g_pcszPropAddress] = str;
    if (rElement.getAttributeValue("authType", str))
    {
        // enumValueAnyCase needs upper-case text on this side. As a result the error message below
        // also shows the upper-cased text and not the spelling found in the file.
        str.toUpper();
        if (!enumValueAnyCase(g_aAuthTypes, str, rQrde.authType))
            throw ConfigFileError(this, &rElement, "Invalid value '%s' in RemoteDisplay/@authType attribute", str.c_str());
    }
    rElement.getAttributeValue("authLibrary", rQrde.strAuthLibrary);
    rElement.getAttributeValue("authTimeout", rQrde.ulAuthTimeout);
    rElement.getAttributeValue("allowMultiConnection", rQrde.fAllowMultiConnection);
    rElement.getAttributeValue("reuseSingleConnection", rQrde.fReuseSingleConnection);
    if (const xml::ElementNode *pVideo = rElement.findChildElement("VideoChannel"))
    {
        // Once the "VideoChannel" element exists, both of its properties are set, even if its
        // attributes are missing: the channel then counts as "false" and the quality as 75.
        // Without the element neither key is touched.
        bool fVideo = false;
        pVideo->getAttributeValue("enabled", fVideo);
        rQrde.mapProperties[g_pcszPropVideoEnabled] = fVideo ? "true" : "false";
        uint32_t uQuality = 75;
        pVideo->getAttributeValue("quality", uQuality);
        // The map holds text, so the number is clamped first and then printed in decimal; a file
        // value of 3 is kept as "10".
        rQrde.mapProperties[g_pcszPropVideoQuality] = com::Utf8Str().printf("%u", clampQuality(uQuality));
    }
    rElement.getAttributeValue("QRDEExtPack", rQrde.strQRDEExtPack);
    if (const xml::ElementNode *pProps = rElement.findChildElement("QRDEProperties"))
    {
        xml::NodesLoop Loop(*pProps, "Property");
        while (const xml::ElementNode *pProp = Loop.forAllNodes())
        {
            com::Utf8Str strName, strValue;
            // Both attributes must be present, though either may be empty. The test stops at the
            // first one missing, and one message covers both cases.
            if (!pProp->getAttributeValue("name", strName) || !pProp->getAttributeValue("value", strValue))
                throw ConfigFileError(this, pProp, "Required QRDE Property/@name or @value attribute is missing");
            // Assignment replaces an existing entry, so the last "Property" with a given name
            // wins, also over what was derived from the older attributes above.
            rQrde.mapProperties[strName] = strValue;
        }
    }
}

// The format version selects one of two shapes. Below 1.11 the known properties are turned back
// into attributes and any other property is left out; from 1.11 on the whole map is written as it
// is, together with the library and extension pack names.
void MachineConfigFile::storeRemoteDisplay(xml::ElementNode &rHardware, const QRDESettings &rQrde) const
{
    xml::ElementNode *pRd = rHardware.createChild("RemoteDisplay");
    pRd->setAttribute("enabled", rQrde.fEnabled);
    if (m.enmVersion < SettingsVersion_v1_11)
    {
        const com::Utf8Str *pPorts = findProperty(rQrde.mapProperties, g_pcszPropPorts);
        // The attribute is written even when the property is missing or empty, with "3389" in its
        // place. Reading such a file back therefore puts "TCP/Ports" into a map that did not have
        // it before.
        pRd->setAttribute("port", pPorts && pPorts->isNotEmpty() ? pPorts->c_str() : "3389");
        const com::Utf8Str *pAddress = findProperty(rQrde.mapProperties, g_pcszPropAddress);
        if (pAddress && pAddress->isNotEmpty())
            pRd->setAttribute("netAddress", *pAddress);
    }
    pRd->setAttribute("authType", enumText(g_aAuthTypes, rQrde.authType));
    // A timeout of zero leaves no attribute, and the two connection flags below are written only
    // when set. A reader then keeps the value its settings object started with.
    if (rQrde.ulAuthTimeout)
        pRd->setAttribute("authTimeout", rQrde.ulAuthTimeout);
    if (rQrde.fAllowMultiConnection)
        pRd->setAttribute("allowMultiConnection", true);
    if (rQrde.fReuseSingleConnection)
        pRd->setAttribute("reuseSingleConnection", true);
    // The element belongs to format 1.10 alone. Later formats carry the two video values in
    // "QRDEProperties", and earlier ones do not store them.
    if (m.enmVersion == SettingsVersion_v1_10)
    {
        xml::ElementNode *pVideo = pRd->createChild("VideoChannel");
        const com::Utf8Str *pEnabled = findProperty(rQrde.mapProperties, g_pcszPropVideoEnabled);
        // The property is free text, so "true" in any case and "1" count as on. A missing key and
        // every other text, such as "yes", count as off.
        pVideo->setAttribute("enabled", pEnabled && (!RTStrICmp(pEnabled->c_str(), "true") || *pEnabled == "1"));
        const com::Utf8Str *pQuality = findProperty(rQrde.mapProperties, g_pcszPropVideoQuality);
        uint32_t uQuality = 0;
        // Zero stands for "no usable number". It is set again after a failed conversion, so that
        // nothing the call may have stored is used.
        if (pQuality && RT_FAILURE(RTStrToUInt32Full(pQuality->c_str(), 10, &uQuality)))
            uQuality = 0;
        // Zero selects the default before the clamp can raise it to 10: a missing property, "abc"
        // and "0" all give 75, while "5" gives 10 and "250" gives 100.
        pVideo->setAttribute("quality", uQuality ? clampQuality(uQuality) : 75u);
    }
    if (m.enmVersion >= SettingsVersion_v1_11)
    {
        if (rQrde.strAuthLibrary.isNotEmpty())
            pRd->setAttribute("authLibrary", rQrde.strAuthLibrary);
        if (rQrde.strQRDEExtPack.isNotEmpty())
            pRd->setAttribute("QRDEExtPack", rQrde.strQRDEExtPack);
        if (!rQrde.mapProperties.empty())
        {
            xml::ElementNode *pProps = pRd->createChild("QRDEProperties");
            for (const auto &[rName, rValue] : rQrde.mapProperties)
            {
                xml::ElementNode *pProp = pProps->createChild("Property");
                pProp->setAttribute("name", rName);
                pProp->setAttribute("value", rValue);
            }
        }
    }
}

// Appends one entry per "Port" element and stops with an exception at the first bad one; ports
// read before it are then already in rList. Slot, enabled, IOBase, IRQ and hostMode are required,
// while path and server are optional.
void MachineConfigFile::loadSerialPorts(const xml::ElementNode &rElement, SerialPortsList &rList) const
{
    // The set lives for one call, so slots have to be unique within a single element and not
    // across elements or port kinds.
    std::set<uint32_t> Slots;
    xml::NodesLoop Loop(rElement, "Port");
    while (const xml::ElementNode *pPort = Loop.forAllNodes())
    {
        // A new object for each element keeps an optional path or server flag from carrying over
        // from the port before.
        SerialPort Port;
        if (!pPort->getAttributeValue("slot", Port.ulSlot))
            throw ConfigFileError(this, pPort, "Required UART/Port/@slot attribute is missing");
        // insert() reports in "second" whether the value was new. A file with slots 0, 1, 0 fails
        // at the third port, and the message names slot 0.
        if (!Slots.insert(Port.ulSlot).second)
            throw ConfigFileError(this, pPort, "Invalid value %RU32 in UART/Port/@slot attribute: value is not unique",
                                  Port.ulSlot);
        if (!pPort->getAttributeValue("enabled", Port.fEnabled))
            throw ConfigFileError(this, pPort, "Required UART/Port/@enabled attribute is missing");
        if (!pPort->getAttributeValue("IOBase", Port.ulIOBase))
            throw ConfigFileError(this, pPort, "Required UART/Port/@IOBase attribute is missing");
        if (!pPort->getAttributeValue("IRQ", Port.ulIRQ))
            throw ConfigFileError(this, pPort, "Required UART/Port/@IRQ attribute is missing");
        const char *pcszMode = nullptr;
        if (!pPort->getAttributeValue("hostMode", pcszMode))
            throw ConfigFileError(this, pPort, "Required UART/Port/@hostMode attribute is missing");
        if (!enumValue(g_aPortModes, pcszMode, Port.portMode))
            throw ConfigFileError(this, pPort, "Invalid value '%s' in UART/Port/@hostMode attribute", pcszMode);
        pPort->getAttributeValue("path", Port.strPath);
        pPort->getAttributeValue("server", Port.fServer);
        rList.push_back(std::move(Port));
    }
}

// Follows the same rules as loadSerialPorts but has no host mode: a parallel port is described by
// its slot, resources and an optional path.
void MachineConfigFile::loadParallelPorts(const xml::ElementNode &rElement, ParallelPortsList &rList) const
{
    std::set<uint32_t> Slots;
    xml::NodesLoop Loop(rElement, "Port");
    while (const xml::ElementNode *pPort = Loop.forAllNodes())
    {
        ParallelPort Port;
        if (!pPort->getAttributeValue("slot", Port.ulSlot))
            throw ConfigFileError(this, pPort, "Required LPT/Port/@slot attribute is missing");
        if (!Slots.insert(Port.ulSlot).second)
            throw ConfigFileError(this, pPort, "Invalid value %RU32 in LPT/Port/@slot attribute: value is not unique",
                                  Port.ulSlot);
        if (!pPort->getAttributeValue("enabled", Port.fEnabled))
            throw ConfigFileError(this, pPort, "Required LPT/Port/@enabled attribute is missing");
        if (!pPort->getAttributeValue("IOBase", Port.ulIOBase))
            throw ConfigFileError(this, pPort, "Required LPT/Port/@IOBase attribute is missing");
        if (!pPort->getAttributeValue("IRQ", Port.ulIRQ))
            throw ConfigFileError(this, pPort, "Required LPT/Port/@IRQ attribute is missing");
        pPort->getAttributeValue("path", Port.strPath);
        // The port is moved only after all checks have passed, so the list never receives a partly
        // read entry.
        rList.push_back(std::move(Port));
    }
}

// Each attribute is optional and a missing one leaves its field alone. Words that are present but
// unknown are refused.
void MachineConfigFile::loadAudioAdapter(const xml::ElementNode &rElement, AudioAdapter &rAudio) const
{
    rElement.getAttributeValue("enabled", rAudio.fEnabled);
    const char *pcszController = nullptr;
    // The && keeps enumValue from running when the attribute is missing, as pcszController would
    // still be null then.
    if (rElement.getAttributeValue("controller", pcszController)
        && !enumValue(g_aAudioControllers, pcszController, rAudio.controllerType))
        throw ConfigFileError(this, &rElement, "Invalid value '%s' in AudioAdapter/@controller attribute", pcszController);
    com::Utf8Str strDriver;
    if (rElement.getAttributeValue("driver", strDriver))
    {
        // After this step "dsound" is "DSOUND" and matches the last table entry, which gives
        // AudioDriverType_DirectSound.
        strDriver.toUpper();
        if (!enumValueAnyCase(g_aAudioDrivers, strDriver, rAudio.driverType))
            throw ConfigFileError(this, &rElement, "Invalid value '%s' in AudioAdapter/@driver attribute", strDriver.c_str());
        // The file keeps the drivers of the host the format was made for; the others read as
        // that host's default, on this host too, so that files stay the same everywhere.
        if (!audioDriverSupportedOnHost(rAudio.driverType))
            rAudio.driverType = defaultHostAudioDriver();
    }
}

// None of the four attributes is required, so an entry without a name is also kept. The
// notification patterns are an attribute of the enclosing element and not of a single property.
void MachineConfigFile::loadGuestProperties(const xml::ElementNode &rElement, Hardware &rHw) const
{
    xml::NodesLoop Loop(rElement, "GuestProperty");
    while (const xml::ElementNode *pProp = Loop.forAllNodes())
    {
        GuestProperty Prop;
        pProp->getAttributeValue("name", Prop.strName);
        pProp->getAttributeValue("value", Prop.strValue);
        pProp->getAttributeValue("timestamp", Prop.timestamp);
        pProp->getAttributeValue("flags", Prop.strFlags);
        rHw.llGuestProperties.push_back(std::move(Prop));
    }
    rElement.getAttributeValue("notificationPatterns", rHw.strNotificationPatterns);
}

// loadHardware hands over each child element whose name it does not handle itself. One call deals
// with one element, and a name that matches no branch is passed over without an error, so an
// unknown element is not written again on the next save.
void MachineConfigFile::readHardwareDevice(const xml::ElementNode &rElement, Hardware &rHw) const
{
    const char *pcszText = nullptr;
    if (rElement.nameEquals("RemoteDisplay"))
        readRemoteDisplay(rElement, rHw.qrdeSettings);
    else if (rElement.nameEquals("USBController"))
    {
        // The two flags are attributes of the element itself; the filters come from its children
        // and go through loadUsbFilters.
        rElement.getAttributeValue("enabled", rHw.usbController.fEnabled);
        rElement.getAttributeValue("enabledEhci", rHw.usbController.fEnabledEHCI);
        loadUsbFilters(rElement, rHw.usbController.llDeviceFilters);
    }
    else if (rElement.nameEquals("UART") || rElement.nameEquals("Uart"))
        loadSerialPorts(rElement, rHw.llSerialPorts);
    else if (rElement.nameEquals("LPT") || rElement.nameEquals("Lpt"))
        loadParallelPorts(rElement, rHw.llParallelPorts);
    else if (rElement.nameEquals("AudioAdapter"))
        loadAudioAdapter(rElement, rHw.audioAdapter);
    else if (rElement.nameEquals("SharedFolders"))
    {
        xml::NodesLoop Loop(rElement, "SharedFolder");
        while (const xml::ElementNode *pFolder = Loop.forAllNodes())
        {
            SharedFolder Folder;
            pFolder->getAttributeValue("name", Folder.strName);
            pFolder->getAttributeValue("hostPath", Folder.strHostPath);
            pFolder->getAttributeValue("writable", Folder.fWritable);
            pFolder->getAttributeValue("autoMount", Folder.fAutoMount);
            rHw.llSharedFolders.push_back(std::move(Folder));
        }
    }
    else if (rElement.nameEquals("Clipboard"))
    {
        // An absent mode leaves clipboardMode as it is; the word is looked up only when the
        // attribute was found, and pcszText is valid for the message for the same reason.
        if (rElement.getAttributeValue("mode", pcszText) && !enumValue(g_aClipboardModes, pcszText, rHw.clipboardMode))
            throw ConfigFileError(this, &rElement, "Invalid value '%s' in Clipboard/@mode attribute", pcszText);
    }
    else if (rElement.nameEquals("Guest"))
    {
        // Two spellings of the attribute are accepted. The one with the small first letter wins if
        // both are present, and it is the one storeHardwareDevices writes.
        if (!rElement.getAttributeValue("memoryBalloonSize", rHw.ulMemoryBalloonSize))
            rElement.getAttributeValue("MemoryBalloonSize", rHw.ulMemoryBalloonSize);
    }
    else if (rElement.nameEquals("GuestProperties"))
        loadGuestProperties(rElement, rHw);
    else if (rElement.nameEquals("IO"))
    {
        if (const xml::ElementNode *pCache = rElement.findChildElement("IoCache"))
        {
            pCache->getAttributeValue("enabled", rHw.ioSettings.fIOCacheEnabled);
            pCache->getAttributeValue("size", rHw.ioSettings.ulIOCacheSize);
        }
        if (const xml::ElementNode *pGroups = rElement.findChildElement("BandwidthGroups"))
        {
            xml::NodesLoop Loop(*pGroups, "BandwidthGroup");
            while (const xml::ElementNode *pGroup = Loop.forAllNodes())
            {
                BandwidthGroup Group;
                pGroup->getAttributeValue("name", Group.strName);
                // The type is the one required attribute of a group. A missing name or limit
                // leaves the value a new BandwidthGroup starts with.
                if (!pGroup->getAttributeValue("type", pcszText))
                    throw ConfigFileError(this, pGroup, "Missing BandwidthGroup/@type attribute");
                if (!enumValue(g_aBandwidthGroupTypes, pcszText, Group.enmType))
                    throw ConfigFileError(this, pGroup, "Invalid value '%s' in BandwidthGroup/@type attribute", pcszText);
                pGroup->getAttributeValue("maxMbPerSec", Group.cMaxMbPerSec);
                rHw.ioSettings.llBandwidthGroups.push_back(std::move(Group));
            }
        }
    }
    else if (rElement.nameEquals("HostPci"))
    {
        if (const xml::ElementNode *pDevices = rElement.findChildElement("Devices"))
        {
            xml::NodesLoop Loop(*pDevices, "Device");
            while (const xml::ElementNode *pDevice = Loop.forAllNodes())
            {
                HostPciDevice Dev;
                // A device needs both its host and its guest address; only the name may be
                // missing.
                if (!pDevice->getAttributeValue("host", Dev.uHostAddress))
                    throw ConfigFileError(this, pDevice, "Missing Device/@host attribute");
                if (!pDevice->getAttributeValue("guest", Dev.uGuestAddress))
                    throw ConfigFileError(this, pDevice, "Missing Device/@guest attribute");
                pDevice->getAttributeValue("name", Dev.strDeviceName);
                rHw.pciAttachments.push_back(std::move(Dev));
            }
        }
    }
}

// Writes the counterpart of what readHardwareDevice reads, except for the remote display and the
// USB controller, which storeHardware writes itself. Elements are appended in the order of the
// calls, and parts that a format does not have are left out according to enmVer.
void MachineConfigFile::storeHardwareDevices(xml::ElementNode &rHardware, const Hardware &rHw) const
{
    const SettingsVersion enmVer = m.enmVersion;

    // The container is created even if the list is empty; the reader then finds no "Port" and adds
    // nothing. The same holds for "LPT", "SharedFolders" and "GuestProperties" below.
    xml::ElementNode *pUart = rHardware.createChild("UART");
    for (const SerialPort &rPort : rHw.llSerialPorts)
    {
        xml::ElementNode *pPort = pUart->createChild("Port");
        pPort->setAttribute("slot", rPort.ulSlot);
        pPort->setAttribute("enabled", rPort.fEnabled);
        pPort->setAttributeHex("IOBase", rPort.ulIOBase);
        pPort->setAttribute("IRQ", rPort.ulIRQ);
        // The flag is saved for a host pipe only. A port in another mode that has fServer set
        // loses it on saving.
        if (rPort.portMode == PortMode_HostPipe)
            pPort->setAttribute("server", rPort.fServer);
        // Disconnected is the one mode of the table left out here, so a path kept in memory for
        // such a port does not reach the file.
        if (rPort.portMode == PortMode_HostPipe || rPort.portMode == PortMode_HostDevice
            || rPort.portMode == PortMode_RawFile)
            pPort->setAttribute("path", rPort.strPath);
        pPort->setAttribute("hostMode", enumText(g_aPortModes, rPort.portMode));
    }

    xml::ElementNode *pLpt = rHardware.createChild("LPT");
    for (const ParallelPort &rPort : rHw.llParallelPorts)
    {
        xml::ElementNode *pPort = pLpt->createChild("Port");
        pPort->setAttribute("slot", rPort.ulSlot);
        pPort->setAttribute("enabled", rPort.fEnabled);
        pPort->setAttributeHex("IOBase", rPort.ulIOBase);
        pPort->setAttribute("IRQ", rPort.ulIRQ);
        if (rPort.strPath.isNotEmpty())
            pPort->setAttribute("path", rPort.strPath);
    }

    // "RTC" follows "AudioAdapter", whose remaining attributes are set after it.
    xml::ElementNode *pAudio = rHardware.createChild("AudioAdapter");
    // Formats below 1.11 get AC97 where the machine has HDA. Only the written word changes: rHw
    // keeps HDA, but a machine loaded from that file has AC97.
    const AudioControllerType enmController = enmVer < SettingsVersion_v1_11 && rHw.audioAdapter.controllerType == AudioControllerType_HDA
                                                ? AudioControllerType_AC97 : rHw.audioAdapter.controllerType;
    pAudio->setAttribute("controller", enumText(g_aAudioControllers, enmController));
    // The flag comes from userData and not from rHw, because it is held once for the machine.
    // Formats below 1.10 have no "RTC" element, so the setting is not kept there.
    if (enmVer >= SettingsVersion_v1_10)
        rHardware.createChild("RTC")->setAttribute("localOrUTC", userData.fRTCUseUTC ? "UTC" : "local");
    pAudio->setAttribute("driver", enumText(g_aAudioDrivers, rHw.audioAdapter.driverType));
    pAudio->setAttribute("enabled", rHw.audioAdapter.fEnabled);

    xml::ElementNode *pFolders = rHardware.createChild("SharedFolders");
    for (const SharedFolder &rFolder : rHw.llSharedFolders)
    {
        xml::ElementNode *pFolder = pFolders->createChild("SharedFolder");
        pFolder->setAttribute("name", rFolder.strName);
        pFolder->setAttribute("hostPath", rFolder.strHostPath);
        pFolder->setAttribute("writable", rFolder.fWritable);
        pFolder->setAttribute("autoMount", rFolder.fAutoMount);
    }

    rHardware.createChild("Clipboard")->setAttribute("mode", enumText(g_aClipboardModes, rHw.clipboardMode));

    // The cache settings exist from 1.10 on and the bandwidth groups from 1.11 on, hence the
    // nested test. A 1.10 file has "IO" with "IoCache" alone.
    if (enmVer >= SettingsVersion_v1_10)
    {
        xml::ElementNode *pIO = rHardware.createChild("IO");
        xml::ElementNode *pCache = pIO->createChild("IoCache");
        pCache->setAttribute("enabled", rHw.ioSettings.fIOCacheEnabled);
        pCache->setAttribute("size", rHw.ioSettings.ulIOCacheSize);
        if (enmVer >= SettingsVersion_v1_11)
        {
            xml::ElementNode *pGroups = pIO->createChild("BandwidthGroups");
            for (const BandwidthGroup &rGroup : rHw.ioSettings.llBandwidthGroups)
            {
                xml::ElementNode *pGroup = pGroups->createChild("BandwidthGroup");
                pGroup->setAttribute("name", rGroup.strName);
                // Any type other than Network is written as "Disk", which the reader's table
                // accepts.
                pGroup->setAttribute("type", rGroup.enmType == BandwidthGroupType_Network ? "Network" : "Disk");
                pGroup->setAttribute("maxMbPerSec", rGroup.cMaxMbPerSec);
            }
        }
    }

    // Below 1.12 the attached devices are dropped from the file without an error; from 1.12 on
    // "Devices" is written even when the list is empty.
    if (enmVer >= SettingsVersion_v1_12)
    {
        xml::ElementNode *pDevices = rHardware.createChild("HostPci")->createChild("Devices");
        for (const HostPciDevice &rDev : rHw.pciAttachments)
        {
            xml::ElementNode *pDev = pDevices->createChild("Device");
            pDev->setAttribute("host", rDev.uHostAddress);
            pDev->setAttribute("guest", rDev.uGuestAddress);
            pDev->setAttribute("name", rDev.strDeviceName);
        }
    }

    rHardware.createChild("Guest")->setAttribute("memoryBalloonSize", rHw.ulMemoryBalloonSize);

    xml::ElementNode *pProps = rHardware.createChild("GuestProperties");
    for (const GuestProperty &rProp : rHw.llGuestProperties)
    {
        xml::ElementNode *pProp = pProps->createChild("GuestProperty");
        pProp->setAttribute("name", rProp.strName);
        pProp->setAttribute("value", rProp.strValue);
        pProp->setAttribute("timestamp", rProp.timestamp);
        pProp->setAttribute("flags", rProp.strFlags);
    }
    // Set on the container after its children, which makes no difference in XML. Empty patterns
    // leave no attribute, and loadGuestProperties treats that as optional.
    if (rHw.strNotificationPatterns.isNotEmpty())
        pProps->setAttribute("notificationPatterns", rHw.strNotificationPatterns);
}

} // namespace settings
