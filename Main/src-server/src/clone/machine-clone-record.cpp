// Machine cloning: the target's settings record, made from the source's record as last read
// or written (unsaved changes are not cloned), and the edits the run makes to it: new MAC
// addresses, new image ids, the copied saved-state files; not the source's abort or the time
// of its last state change.
//
// Linux notes:
// - A snapshot folder is absolute when it begins with '/'; such a folder becomes "Snapshots"
//   in the target's folder.
#include "machine-clone.h"

#include <server/hardware/mac-address.h>

#include "machine/machine-data.h"

#include <rt/path.h>
#include <rt/time.h>

settings::Snapshot MachineCloneVM::lookupSnapshot(const std::list<settings::Snapshot> &llSnapshots,
                                                  const com::Guid &aId)
{
    for (const settings::Snapshot &rSnapshot : llSnapshots)
    {
        if (rSnapshot.uuid == aId)
            return rSnapshot;
        settings::Snapshot found = lookupSnapshot(rSnapshot.llChildSnapshots, aId);
        if (found.uuid.isNotEmpty())
            return found;
    }
    return settings::Snapshot();
}

void MachineCloneVM::renewMACs(settings::NetworkAdaptersList &llAdapters) const
{
    bool const fKeepNAT = hasOption(CloneOptions_KeepNATMACs);
    for (settings::NetworkAdapter &rAdapter : llAdapters)
        if (!fKeepNAT || rAdapter.mode != NetworkAttachmentType_NAT)
            rAdapter.strMACAddress = hardware::generateMACAddress();
}

void MachineCloneVM::renewSnapshotMACs(std::list<settings::Snapshot> &llSnapshots) const
{
    for (settings::Snapshot &rSnapshot : llSnapshots)
    {
        renewMACs(rSnapshot.hardware.llNetworkAdapters);
        renewSnapshotMACs(rSnapshot.llChildSnapshots);
    }
}

void MachineCloneVM::replaceMediumId(std::list<settings::StorageController> &llControllers, const com::Bstr &aOldId,
                                     const com::Bstr &aNewId)
{
    com::Guid const oldId(aOldId);
    com::Guid const newId(aNewId);
    for (settings::StorageController &rController : llControllers)
        for (settings::AttachedDevice &rDevice : rController.llAttachedDevices)
            if (rDevice.deviceType == DeviceType_HardDisk && rDevice.uuid == oldId)
                rDevice.uuid = newId;
}

void MachineCloneVM::replaceSnapshotMediumId(std::list<settings::Snapshot> &llSnapshots, const com::Bstr &aOldId,
                                             const com::Bstr &aNewId)
{
    for (settings::Snapshot &rSnapshot : llSnapshots)
    {
        replaceMediumId(rSnapshot.storage.llStorageControllers, aOldId, aNewId);
        replaceSnapshotMediumId(rSnapshot.llChildSnapshots, aOldId, aNewId);
    }
}

void MachineCloneVM::setSnapshotStateFile(std::list<settings::Snapshot> &llSnapshots, const com::Guid &aId,
                                          const com::Utf8Str &aFile)
{
    for (settings::Snapshot &rSnapshot : llSnapshots)
    {
        if (rSnapshot.uuid == aId)
            rSnapshot.strStateFile = aFile;
        else
            setSnapshotStateFile(rSnapshot.llChildSnapshots, aId, aFile);
    }
}

void MachineCloneVM::prepareTargetRecord(settings::MachineConfigFile &rTrgCfg, com::Utf8Str &rstrOldName)
{
    rTrgCfg.mediaRegistry.hardDisks.clear();
    settings::Snapshot snapshot;
    if (m_snapshotId.isNotEmpty())
        snapshot = lookupSnapshot(rTrgCfg.llFirstSnapshot, m_snapshotId);
    if (m_mode == CloneMode_MachineState)
    {
        if (snapshot.uuid.isNotEmpty())
        {
            rTrgCfg.hardwareMachine = snapshot.hardware;
            rTrgCfg.storageMachine = snapshot.storage;
        }
        rTrgCfg.llFirstSnapshot.clear();
        rTrgCfg.uuidCurrentSnapshot = com::Guid();
    }
    if (!hasOption(CloneOptions_KeepAllMACs))
    {
        renewMACs(rTrgCfg.hardwareMachine.llNetworkAdapters);
        renewSnapshotMACs(rTrgCfg.llFirstSnapshot);
    }
    if (RTPathStartsWithRoot(rTrgCfg.userData.strSnapshotFolder.c_str()))
        rTrgCfg.userData.strSnapshotFolder = "Snapshots";
    rTrgCfg.strStateFile = com::Utf8Str();
    rTrgCfg.fCurrentStateModified = true;
    // A clone takes the settings, not the run state: it has not run (a source that was killed
    // leaves no abort to it), and its state dates from now.
    rTrgCfg.fAborted = false;
    RTTimeNow(&rTrgCfg.timeLastStateChange);
    rstrOldName = rTrgCfg.userData.strName;
    rTrgCfg.userData.strName = m_pTarget->mUserData->s.strName;
    rTrgCfg.uuid = m_pTarget->mData->mUuid;
}
