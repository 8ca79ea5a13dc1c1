// The machine settings file: the "Machine" element with its identity, user settings and
// snapshot tree, and reading and writing the whole file.
#include <settings/machine-config-file.h>

namespace settings {

namespace {

const char *faultToleranceStateText(FaultToleranceState enmState) noexcept
{
    switch (enmState)
    {
        case FaultToleranceState_Master: return "master";
        case FaultToleranceState_Standby: return "standby";
        default: return "inactive";
    }
}

} // namespace

bool Snapshot::operator==(const Snapshot &rThat) const
{
    return uuid == rThat.uuid && strName == rThat.strName && strDescription == rThat.strDescription
        && timestamp.i64NanoSinceEpoch == rThat.timestamp.i64NanoSinceEpoch && strStateFile == rThat.strStateFile
        && hardware == rThat.hardware && storage == rThat.storage && llChildSnapshots == rThat.llChildSnapshots;
}

MachineConfigFile::MachineConfigFile(const com::Utf8Str *pstrFilename) : ConfigFileBase(pstrFilename)
{
    RTTimeNow(&timeLastStateChange);
    if (m.pRootElement)
    {
        try
        {
            xml::NodesLoop Machines(*m.pRootElement, "Machine");
            while (const xml::ElementNode *pMachine = Machines.forAllNodes())
                loadMachineElement(*pMachine);
        }
        catch (...)
        {
            freeDocument();
            throw;
        }
        freeDocument();
    }
}

bool MachineConfigFile::operator==(const MachineConfigFile &rThat) const
{
    return uuid == rThat.uuid && userData == rThat.userData && strStateFile == rThat.strStateFile
        && timeLastStateChange.i64NanoSinceEpoch == rThat.timeLastStateChange.i64NanoSinceEpoch
        && fAborted == rThat.fAborted && uuidCurrentSnapshot == rThat.uuidCurrentSnapshot
        && hardwareMachine == rThat.hardwareMachine && storageMachine == rThat.storageMachine
        && mediaRegistry == rThat.mediaRegistry && mapExtraDataItems == rThat.mapExtraDataItems
        && llFirstSnapshot == rThat.llFirstSnapshot;
}

void MachineConfigFile::loadMachineElement(const xml::ElementNode &rElement)
{
    com::Utf8Str strUuid;
    if (!rElement.getAttributeValue("uuid", strUuid) || !rElement.getAttributeValue("name", userData.strName))
        throw ConfigFileError(this, &rElement, "Required Machine/@uuid or @name attributes is missing");
    parseUuidText(uuid, strUuid);

    rElement.getAttributeValue("nameSync", userData.fNameSync);
    rElement.getAttributeValue("Description", userData.strDescription);
    if (rElement.getAttributeValue("OSType", userData.strOsType) && m.enmVersion < SettingsVersion_v1_5)
        convertLegacyOsType(userData.strOsType);
    rElement.getAttributeValuePath("stateFile", strStateFile);
    if (rElement.getAttributeValue("currentSnapshot", strUuid))
        parseUuidText(uuidCurrentSnapshot, strUuid);
    rElement.getAttributeValuePath("snapshotFolder", userData.strSnapshotFolder);
    if (!rElement.getAttributeValue("currentStateModified", fCurrentStateModified))
        fCurrentStateModified = true;
    com::Utf8Str strStamp;
    if (rElement.getAttributeValue("lastStateChange", strStamp))
        parseIsoTimestamp(timeLastStateChange, strStamp);
    rElement.getAttributeValue("aborted", fAborted);

    const xml::ElementNode *pHardware = rElement.findChildElement("Hardware");
    if (!pHardware)
        throw ConfigFileError(this, &rElement, "Required Machine/Hardware element is missing");
    loadHardware(*pHardware, hardwareMachine, storageMachine);

    xml::NodesLoop Loop(rElement);
    while (const xml::ElementNode *pChild = Loop.forAllNodes())
    {
        if (pChild->nameEquals("ExtraData"))
            loadExtraData(*pChild, mapExtraDataItems);
        else if (m.enmVersion < SettingsVersion_v1_7 && pChild->nameEquals("HardDiskAttachments"))
            loadLegacyHardDiskAttachments(*pChild, storageMachine);
        else if (m.enmVersion >= SettingsVersion_v1_7 && pChild->nameEquals("StorageControllers"))
            loadStorageControllers(*pChild, storageMachine);
        else if (pChild->nameEquals("Snapshot"))
        {
            llFirstSnapshot.emplace_back();
            loadSnapshotElement(*pChild, llFirstSnapshot.back());
        }
        else if (pChild->nameEquals("Description"))
            userData.strDescription = pChild->getValue();
        else if (pChild->nameEquals("Teleporter"))
        {
            pChild->getAttributeValue("enabled", userData.fTeleporterEnabled);
            pChild->getAttributeValue("port", userData.uTeleporterPort);
            pChild->getAttributeValue("address", userData.strTeleporterAddress);
            pChild->getAttributeValue("password", userData.strTeleporterPassword);
        }
        else if (pChild->nameEquals("FaultTolerance"))
        {
            com::Utf8Str strState;
            if (pChild->getAttributeValue("state", strState))
                userData.enmFaultToleranceState = strState == "master"    ? FaultToleranceState_Master
                                                : strState == "standby" ? FaultToleranceState_Standby
                                                                        : FaultToleranceState_Inactive;
            pChild->getAttributeValue("port", userData.uFaultTolerancePort);
            pChild->getAttributeValue("address", userData.strFaultToleranceAddress);
            pChild->getAttributeValue("interval", userData.uFaultToleranceInterval);
            pChild->getAttributeValue("password", userData.strFaultTolerancePassword);
        }
        else if (pChild->nameEquals("MediaRegistry"))
            loadMediaRegistry(*pChild, mediaRegistry);
    }
    if (m.enmVersion <= SettingsVersion_v1_8)
        loadLegacyDrives(*pHardware, storageMachine);
}

void MachineConfigFile::loadSnapshotElement(const xml::ElementNode &rElement, Snapshot &rSnap)
{
    com::Utf8Str strText;
    if (!rElement.getAttributeValue("uuid", strText))
        throw ConfigFileError(this, &rElement, "Required Snapshot/@uuid attribute is missing");
    parseUuidText(rSnap.uuid, strText);
    if (!rElement.getAttributeValue("name", rSnap.strName))
        throw ConfigFileError(this, &rElement, "Required Snapshot/@name attribute is missing");
    rElement.getAttributeValue("Description", rSnap.strDescription);
    if (!rElement.getAttributeValue("timeStamp", strText))
        throw ConfigFileError(this, &rElement, "Required Snapshot/@timeStamp attribute is missing");
    parseIsoTimestamp(rSnap.timestamp, strText);
    rElement.getAttributeValuePath("stateFile", rSnap.strStateFile);

    const xml::ElementNode *pHardware = rElement.findChildElement("Hardware");
    if (!pHardware)
        throw ConfigFileError(this, &rElement, "Required Snapshot/@Hardware element is missing");
    loadHardware(*pHardware, rSnap.hardware, rSnap.storage);

    xml::NodesLoop Loop(rElement);
    while (const xml::ElementNode *pChild = Loop.forAllNodes())
    {
        if (pChild->nameEquals("Description"))
            rSnap.strDescription = pChild->getValue();
        else if (m.enmVersion < SettingsVersion_v1_7 && pChild->nameEquals("HardDiskAttachments"))
            loadLegacyHardDiskAttachments(*pChild, rSnap.storage);
        else if (m.enmVersion >= SettingsVersion_v1_7 && pChild->nameEquals("StorageControllers"))
            loadStorageControllers(*pChild, rSnap.storage);
        else if (pChild->nameEquals("Snapshots"))
        {
            // The nesting depth is bounded by the parser's depth limit.
            xml::NodesLoop Children(*pChild, "Snapshot");
            while (const xml::ElementNode *pSnapNode = Children.forAllNodes())
            {
                rSnap.llChildSnapshots.emplace_back();
                loadSnapshotElement(*pSnapNode, rSnap.llChildSnapshots.back());
            }
        }
    }
    if (m.enmVersion <= SettingsVersion_v1_8)
        loadLegacyDrives(*pHardware, rSnap.storage);
}

void MachineConfigFile::storeMachineElement(xml::ElementNode &rElement, uint32_t fl,
                                            std::list<xml::ElementNode *> *pllImages)
{
    if (fl & StoreMachine_WithVersion)
        writeVersionAttribute(rElement);
    rElement.setAttribute("uuid", uuid.toStringCurly());
    rElement.setAttribute("name", userData.strName);
    if (!userData.fNameSync)
        rElement.setAttribute("nameSync", false);
    rElement.setAttribute("OSType", userData.strOsType);
    if (strStateFile.isNotEmpty() && !(fl & StoreMachine_NoStateFile))
        rElement.setAttributePath("stateFile", strStateFile);
    if ((fl & StoreMachine_WithSnapshots) && uuidCurrentSnapshot.isNotEmpty())
        rElement.setAttribute("currentSnapshot", uuidCurrentSnapshot.toStringCurly());
    if (userData.strSnapshotFolder.isNotEmpty())
        rElement.setAttributePath("snapshotFolder", userData.strSnapshotFolder);
    if (!fCurrentStateModified)
        rElement.setAttribute("currentStateModified", false);
    rElement.setAttribute("lastStateChange", formatIsoTimestamp(timeLastStateChange));
    if (fAborted)
        rElement.setAttribute("aborted", true);

    if (userData.strDescription.isNotEmpty())
        rElement.createChild("Description")->addContent(userData.strDescription);

    if (m.enmVersion >= SettingsVersion_v1_9
        && (userData.fTeleporterEnabled || userData.uTeleporterPort || userData.strTeleporterAddress.isNotEmpty()
            || userData.strTeleporterPassword.isNotEmpty()))
    {
        xml::ElementNode *pTele = rElement.createChild("Teleporter");
        pTele->setAttribute("enabled", userData.fTeleporterEnabled);
        pTele->setAttribute("port", userData.uTeleporterPort);
        pTele->setAttribute("address", userData.strTeleporterAddress);
        pTele->setAttribute("password", userData.strTeleporterPassword);
    }
    // Written also when only the password is set: otherwise that setting would be lost.
    if (m.enmVersion >= SettingsVersion_v1_11
        && (userData.enmFaultToleranceState != FaultToleranceState_Inactive || userData.uFaultTolerancePort
            || userData.uFaultToleranceInterval || userData.strFaultToleranceAddress.isNotEmpty()
            || userData.strFaultTolerancePassword.isNotEmpty()))
    {
        xml::ElementNode *pFT = rElement.createChild("FaultTolerance");
        pFT->setAttribute("state", faultToleranceStateText(userData.enmFaultToleranceState));
        pFT->setAttribute("port", userData.uFaultTolerancePort);
        pFT->setAttribute("address", userData.strFaultToleranceAddress);
        pFT->setAttribute("interval", userData.uFaultToleranceInterval);
        pFT->setAttribute("password", userData.strFaultTolerancePassword);
    }

    if ((fl & StoreMachine_WithMediaRegistry) && m.enmVersion >= SettingsVersion_v1_11)
        storeMediaRegistry(rElement, mediaRegistry);
    storeExtraData(rElement, mapExtraDataItems);
    if ((fl & StoreMachine_WithSnapshots) && !llFirstSnapshot.empty())
        storeSnapshotElement(rElement, llFirstSnapshot.front());

    storeHardware(rElement, hardwareMachine, storageMachine);
    storeStorageControllers(rElement, storageMachine, (fl & StoreMachine_NoRemovableMedia) != 0, pllImages);
}

void MachineConfigFile::storeSnapshotElement(xml::ElementNode &rParent, const Snapshot &rSnap) const
{
    xml::ElementNode *pSnap = rParent.createChild("Snapshot");
    pSnap->setAttribute("uuid", rSnap.uuid.toStringCurly());
    pSnap->setAttribute("name", rSnap.strName);
    pSnap->setAttribute("timeStamp", formatIsoTimestamp(rSnap.timestamp));
    if (rSnap.strStateFile.isNotEmpty())
        pSnap->setAttributePath("stateFile", rSnap.strStateFile);
    if (rSnap.strDescription.isNotEmpty())
        pSnap->createChild("Description")->addContent(rSnap.strDescription);
    storeHardware(*pSnap, rSnap.hardware, rSnap.storage);
    storeStorageControllers(*pSnap, rSnap.storage, false, nullptr);
    if (!rSnap.llChildSnapshots.empty())
    {
        xml::ElementNode *pChildren = pSnap->createChild("Snapshots");
        for (const Snapshot &rChild : rSnap.llChildSnapshots)
            storeSnapshotElement(*pChildren, rChild);
    }
}

void MachineConfigFile::write(const com::Utf8Str &rFilename)
{
    raiseVersionForFeatures();
    m.strFilePath = rFilename;
    try
    {
        createDocumentForWriting();
        storeMachineElement(*m.pRootElement->createChild("Machine"),
                            StoreMachine_WithSnapshots | StoreMachine_WithMediaRegistry, nullptr);
    }
    catch (...)
    {
        freeDocument();
        throw;
    }
    writeDocument();
}

} // namespace settings
