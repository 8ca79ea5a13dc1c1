// Machine: turning the records of a settings file into the machine's data groups and hardware
// objects.
//
// Linux notes:
// - Attached-CPU ids of 32 and more in a file are ignored: the machine tracks CPUs 0 to 31.
#include "machine-data.h"

#include <main/guest-property-flags.h>
#include <server/host/host.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/err.h>

#include <set>
#include <utility>

HRESULT Machine::loadMachineDataFromSettings(const settings::MachineConfigFile &rConfig,
                                             const com::Guid *puuidRegistry)
{
    mUserData->s = rConfig.userData;
    // A file's type id is most often one of the list's as it stands: found without the API
    // call's conversions (which also take old and differently cased ids, and give the error).
    if (!mParent->isGuestOSTypeId(mUserData->s.strOsType))
    {
        ComPtr<IGuestOSType> pType;
        HRESULT const hrc = mParent->GetGuestOSType(com::Bstr(mUserData->s.strOsType).raw(), pType.asOutParam());
        if (FAILED(hrc))
            return hrc;
    }
    if (rConfig.strStateFile.isNotEmpty())
    {
        com::Utf8Str strFull;
        int const vrc = calculateFullPath(rConfig.strStateFile, strFull);
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Invalid saved state file path '%s' (%Rrc)", rConfig.strStateFile.c_str(), vrc);
        mSSData->strStateFilePath = strFull;
    }
    else
        mSSData->strStateFilePath = com::Utf8Str();

    HRESULT hrc = setSnapshotFolder(mUserData->s.strSnapshotFolder);
    if (FAILED(hrc))
        return hrc;
    if (&rConfig != mData->pMachineConfigFile.get())
        mData->pMachineConfigFile->mapExtraDataItems = rConfig.mapExtraDataItems;
    mData->mCurrentStateModified = rConfig.fCurrentStateModified;
    mData->mLastStateChange = rConfig.timeLastStateChange;
    mUserData.commitCopy();

    if (rConfig.supportsMachineMediaRegistry())
    {
        com::Utf8Str strFolder(mData->m_strConfigFileFull);
        strFolder.stripFilename();
        hrc = mParent->initMedia(mData->mUuid, rConfig.mediaRegistry, strFolder, &mData->fFileNamesOthersMedia);
        if (FAILED(hrc))
            return hrc;
    }
    // Only the first top-level record is the tree's root.
    if (!rConfig.llFirstSnapshot.empty())
    {
        hrc = loadSnapshot(rConfig.llFirstSnapshot.front(), rConfig.uuidCurrentSnapshot, nullptr /*aParent*/);
        if (FAILED(hrc))
            return hrc;
    }

    hrc = loadHardware(rConfig.hardwareMachine);
    if (FAILED(hrc))
        return hrc;
    hrc = loadStorageControllers(rConfig.storageMachine, puuidRegistry);
    if (FAILED(hrc))
        return hrc;

    if (rConfig.fAborted)
    {
        mSSData->strStateFilePath = com::Utf8Str();
        mData->mMachineState = MachineState_Aborted;
    }
    else if (mSSData->strStateFilePath.isNotEmpty())
        mData->mMachineState = MachineState_Saved;
    mData->flModifications = 0;
    return S_OK;
}

HRESULT Machine::loadFromSettingsRecord(const settings::MachineConfigFile &rConfig, const com::Guid &aId)
{
    if (mData->mRegistered || isSessionMachine() || isSnapshotMachine())
        return reportAssertion("!mData->mRegistered", __FILE__, __LINE__, "Machine::loadFromSettingsRecord");
    HRESULT const hrc = loadMachineDataFromSettings(rConfig, &aId);
    if (SUCCEEDED(hrc))
        commit();
    return hrc;
}

HRESULT Machine::loadHardware(const settings::Hardware &rData)
{
    if (isSessionMachine())
        return E_FAIL;
    HWData &hw = *mHWData.data();
    try
    {
        hw.mHWVersion = rData.strVersion;
        hw.mHardwareUUID = rData.uuid;
        hw.mHWVirtExEnabled = rData.fHardwareVirt;
        hw.mHWVirtExExclusive = rData.fHardwareVirtExclusive;
        hw.mHWVirtExNestedPagingEnabled = rData.fNestedPaging;
        hw.mHWVirtExLargePagesEnabled = rData.fLargePages;
        hw.mHWVirtExVPIDEnabled = rData.fVPID;
        hw.mHWVirtExForceEnabled = rData.fHardwareVirtForce;
        hw.mPAEEnabled = rData.fPAE;
        hw.mSyntheticCpu = rData.fSyntheticCpu;
        hw.mCPUCount = rData.cCPUs;
        hw.mCPUHotPlugEnabled = rData.fCpuHotPlug;
        hw.mCpuExecutionCap = rData.ulCpuExecutionCap;
        if (hw.mCPUHotPlugEnabled)
            for (const settings::Cpu &rCpu : rData.llCpus)
                if (rCpu.ulId < hw.mCPUAttached.size()) // larger ids from a file are ignored
                    hw.mCPUAttached[rCpu.ulId] = TRUE;
        for (const settings::CpuIdLeaf &rLeaf : rData.llCpuIdLeafs)
        {
            HWData::CpuIdLeaf *pSlot = nullptr;
            if (rLeaf.ulId <= 0x9)
                pSlot = &hw.mCpuIdStdLeafs[rLeaf.ulId];
            else if (rLeaf.ulId >= 0x80000000 && rLeaf.ulId <= 0x80000009)
                pSlot = &hw.mCpuIdExtLeafs[rLeaf.ulId - 0x80000000];
            if (pSlot)
                *pSlot = HWData::CpuIdLeaf{rLeaf.ulId, rLeaf.ulEax, rLeaf.ulEbx, rLeaf.ulEcx, rLeaf.ulEdx};
        }
        hw.mMemorySize = rData.ulMemorySizeMB;
        hw.mPageFusionEnabled = rData.fPageFusionEnabled;
        for (uint32_t i = 0; i < hw.mBootOrder.size(); ++i)
        {
            auto const it = rData.mapBootOrder.find(i);
            hw.mBootOrder[i] = it == rData.mapBootOrder.end() ? DeviceType_Null : it->second;
        }
        hw.mVRAMSize = rData.ulVRAMSizeMB;
        hw.mMonitorCount = rData.cMonitors;
        hw.mAccelerate3DEnabled = rData.fAccelerate3D;
        hw.mAccelerate2DVideoEnabled = rData.fAccelerate2DVideo;
        hw.mFirmwareType = rData.firmwareType;
        hw.mPointingHidType = rData.pointingHidType;
        hw.mKeyboardHidType = rData.keyboardHidType;
        hw.mChipsetType = rData.chipsetType;
        hw.mHpetEnabled = rData.fHPETEnabled;

        HRESULT hrc = mQRDEServer->loadSettings(rData.qrdeSettings);
        if (SUCCEEDED(hrc))
            hrc = mBIOSSettings->loadSettings(rData.biosSettings);
        if (SUCCEEDED(hrc))
            hrc = mBandwidthControl->loadSettings(rData.ioSettings);
        if (SUCCEEDED(hrc))
            hrc = mUSBController->loadSettings(rData.usbController);
        if (FAILED(hrc))
            return hrc;
        for (const settings::NetworkAdapter &rAdapter : rData.llNetworkAdapters)
        {
            if (rAdapter.ulSlot >= std::size(mNetworkAdapters))
                break; // this record and all later ones are ignored
            hrc = mNetworkAdapters[rAdapter.ulSlot]->loadSettings(mBandwidthControl, rAdapter);
            if (FAILED(hrc))
                return hrc;
        }
        for (const settings::SerialPort &rPort : rData.llSerialPorts)
        {
            if (rPort.ulSlot >= std::size(mSerialPorts))
                break;
            hrc = mSerialPorts[rPort.ulSlot]->loadSettings(rPort);
            if (FAILED(hrc))
                return hrc;
        }
        for (const settings::ParallelPort &rPort : rData.llParallelPorts)
        {
            if (rPort.ulSlot >= std::size(mParallelPorts))
                break;
            hrc = mParallelPorts[rPort.ulSlot]->loadSettings(rPort);
            if (FAILED(hrc))
                return hrc;
        }
        hrc = mAudioAdapter->loadSettings(rData.audioAdapter);
        if (FAILED(hrc))
            return hrc;
        for (const settings::SharedFolder &rFolder : rData.llSharedFolders)
        {
            hrc = CreateSharedFolder(com::Bstr(rFolder.strName).raw(), com::Bstr(rFolder.strHostPath).raw(),
                                     rFolder.fWritable, rFolder.fAutoMount);
            if (FAILED(hrc))
                return hrc;
        }
        // Creating a shared folder backed the group up: the rest goes into the current record.
        HWData &hwNow = *mHWData.data();
        hwNow.mClipboardMode = rData.clipboardMode;
        hwNow.mMemoryBalloonSize = rData.ulMemoryBalloonSize;
        hwNow.mIoCacheEnabled = rData.ioSettings.fIOCacheEnabled;
        hwNow.mIoCacheSize = rData.ioSettings.ulIOCacheSize;
        hwNow.mPciDeviceAssignments = rData.pciAttachments;
        for (const settings::GuestProperty &rProp : rData.llGuestProperties)
        {
            uint32_t fFlags = guestProp::NILFLAG;
            guestProp::validateFlags(rProp.strFlags.c_str(), &fFlags); // a bad text keeps no flag
            hwNow.mGuestProperties.push_back(
                HWData::GuestProperty{rProp.strName, rProp.strValue, rProp.timestamp, fFlags});
        }
        hwNow.mGuestPropertyNotificationPatterns = rData.strNotificationPatterns;
        return hrc;
    }
    catch (std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Machine::loadStorageControllers(const settings::Storage &rData, const com::Guid *puuidRegistry,
                                        const com::Guid *puuidSnapshot)
{
    if (isSessionMachine())
        return E_FAIL;
    for (const settings::StorageController &rCtlData : rData.llStorageControllers)
    {
        if (rCtlData.strName.isNotEmpty())
            for (const ComObjPtr<StorageController> &pCtl : *mStorageControllers.data())
                if (pCtl->getName() == rCtlData.strName)
                    return setError(QUIL_E_OBJECT_IN_USE, "Storage controller named '%s' already exists",
                                    rCtlData.strName.c_str());
        ComObjPtr<StorageController> pCtl;
        pCtl.createObject();
        HRESULT hrc = pCtl->init(this, rCtlData.strName, rCtlData.storageBus, rCtlData.ulInstance, rCtlData.fBootable);
        if (FAILED(hrc))
            return hrc;
        mStorageControllers->push_back(pCtl);
        hrc = pCtl->putControllerType(rCtlData.controllerType);
        if (SUCCEEDED(hrc))
            hrc = pCtl->putPortCount(rCtlData.ulPortCount);
        if (SUCCEEDED(hrc))
            hrc = pCtl->putUseHostIOCache(rCtlData.fUseHostIOCache);
        if (SUCCEEDED(hrc) && rCtlData.controllerType == StorageControllerType_IntelAhci)
        {
            LONG const alPorts[] = {rCtlData.lIDE0MasterEmulationPort, rCtlData.lIDE0SlaveEmulationPort,
                                    rCtlData.lIDE1MasterEmulationPort, rCtlData.lIDE1SlaveEmulationPort};
            for (LONG i = 0; i < 4 && SUCCEEDED(hrc); ++i)
                hrc = pCtl->putIDEEmulationPort(i, alPorts[i]);
        }
        if (SUCCEEDED(hrc))
            hrc = loadStorageDevices(pCtl, rCtlData, puuidRegistry, puuidSnapshot);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

HRESULT Machine::loadStorageDevices(StorageController *aController, const settings::StorageController &rData,
                                    const com::Guid *puuidRegistry, const com::Guid *puuidSnapshot)
{
    std::set<std::pair<int32_t, int32_t>> setSlots;
    for (const settings::AttachedDevice &rDev : rData.llAttachedDevices)
        if (!setSlots.emplace(rDev.lPort, rDev.lDevice).second)
            return setError(E_FAIL,
                            "Duplicate attachments for storage controller '%s', port %d, device %d of the virtual machine '%s'",
                            rData.strName.c_str(), rDev.lPort, rDev.lDevice, mUserData->s.strName.c_str());

    for (const settings::AttachedDevice &rDev : rData.llAttachedDevices)
    {
        ComObjPtr<Medium> pMedium;
        HRESULT hrc = S_OK;
        switch (rDev.deviceType)
        {
            case DeviceType_Floppy:
            case DeviceType_DVD:
                if (rDev.strHostDriveSrc.isNotEmpty())
                    hrc = mParent->host()->findDriveByLocation(rDev.deviceType, rDev.strHostDriveSrc, false, pMedium);
                else
                    hrc = mParent->findHostDriveOrImage(rDev.deviceType, rDev.uuid, false, false, pMedium);
                if (hrc == QUIL_E_OBJECT_NOT_FOUND)
                    hrc = S_OK; // an image that is gone leaves the drive empty
                break;
            case DeviceType_HardDisk:
                hrc = mParent->findHardDiskById(rDev.uuid, true, &pMedium);
                if (FAILED(hrc) && puuidSnapshot)
                {
                    com::ErrorInfo info;
                    info.initFromCurrentThread(); // the lookup's text
                    return setError(E_FAIL, "A differencing image of snapshot {%s} could not be found. %s",
                                    puuidSnapshot->toString().c_str(), com::Utf8Str(info.getText()).c_str());
                }
                if (SUCCEEDED(hrc))
                    hrc = checkDirectHardDisk(pMedium, puuidSnapshot);
                break;
            default:
                return setError(E_FAIL, "Device '%s' with unknown type is attached to the virtual machine '%s' ('%s')",
                                rDev.uuid.toString().c_str(), mUserData->s.strName.c_str(),
                                mData->m_strConfigFileFull.c_str());
        }
        if (FAILED(hrc))
            return hrc;

        ComObjPtr<BandwidthGroup> pGroup;
        if (rDev.strBwGroup.isNotEmpty())
        {
            if (FAILED(mBandwidthControl->getBandwidthGroupByName(rDev.strBwGroup, pGroup, false)))
                return setError(E_FAIL,
                                "Device '%s' with unknown bandwidth group '%s' is attached to the virtual machine '%s' ('%s')",
                                rDev.uuid.toString().c_str(), rDev.strBwGroup.c_str(), mUserData->s.strName.c_str(),
                                mData->m_strConfigFileFull.c_str());
            pGroup->reference();
        }
        ComObjPtr<MediumAttachment> pAttachment;
        pAttachment.createObject();
        hrc = pAttachment->init(this, pMedium, com::Bstr(aController->getName()), rDev.lPort, rDev.lDevice,
                                rDev.deviceType, false, rDev.fPassThrough, rDev.fTempEject, rDev.fNonRotational,
                                pGroup ? pGroup->getName() : com::Utf8Str());
        if (FAILED(hrc))
            return hrc;
        if (pMedium)
        {
            AutoCaller mediumCaller(pMedium);
            if (FAILED(mediumCaller.rc()))
                return mediumCaller.rc();
            util::AutoWriteLock mlock(pMedium);
            hrc = pMedium->addBackReference(mData->mUuid, puuidSnapshot ? *puuidSnapshot : com::Guid());
            if (FAILED(hrc))
                return hrc;
            if (puuidRegistry)
            {
                // Listed by the global registry too (a save that did not happen): this one holds it.
                bool const fLeftGlobal = pMedium->leaveGlobalRegistryFor(*puuidRegistry);
                pMedium->addRegistry(*puuidRegistry, fLeftGlobal /*fRecurse*/);
            }
        }
        setModified(hardware::Modified_Storage);
        mMediaData.backup();
        mMediaData->mAttachments.push_back(pAttachment);
    }
    return S_OK;
}

HRESULT Machine::checkDirectHardDisk(Medium *aDisk, const com::Guid *puuidSnapshot)
{
    AutoCaller mediumCaller(aDisk);
    if (FAILED(mediumCaller.rc()))
        return mediumCaller.rc();
    util::AutoWriteLock mlock(aDisk);
    com::Utf8Str const &strLocation = aDisk->getLocationFull();
    com::Utf8Str const strId = aDisk->getId().toString();
    const char *pszName = mUserData->s.strName.c_str();
    const char *pszFile = mData->m_strConfigFileFull.c_str();
    const char *pszKind = aDisk->getType() == MediumType_Immutable ? "Immutable"
                        : aDisk->getType() == MediumType_MultiAttach ? "Multi-attach"
                                                                     : nullptr;
    if (pszKind && puuidSnapshot)
        return setError(E_FAIL,
                        "%s hard disk '%s' with UUID {%s} cannot be directly attached to snapshot with UUID {%s} of the virtual machine '%s' ('%s')",
                        pszKind, strLocation.c_str(), strId.c_str(), puuidSnapshot->toString().c_str(), pszName, pszFile);
    if (pszKind)
        return setError(E_FAIL, "%s hard disk '%s' with UUID {%s} cannot be directly attached to the virtual machine '%s' ('%s')",
                        pszKind, strLocation.c_str(), strId.c_str(), pszName, pszFile);
    // A snapshot's disk is the parent of the images made after it.
    if (size_t const cChildren = aDisk->getChildren().size(); cChildren && !puuidSnapshot)
        return setError(E_FAIL,
                        "Hard disk '%s' with UUID {%s} cannot be directly attached to the virtual machine '%s' ('%s') because it has %d differencing child hard disks",
                        strLocation.c_str(), strId.c_str(), pszName, pszFile, static_cast<int>(cChildren));
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
        if (static_cast<IMedium *>(pAtt->getMedium()) == static_cast<IMedium *>(aDisk))
            return setError(E_FAIL, "Hard disk '%s' with UUID {%s} is already attached to the virtual machine '%s' ('%s')",
                            strLocation.c_str(), strId.c_str(), pszName, pszFile);
    return S_OK;
}
