// Machine: the per-device settings of an attached device (passthrough, temporary eject,
// non-rotational, bandwidth group), changing the medium of a drive, and the VM process's report
// that the guest ejected a medium.
//
// A mounted medium gains the machine's back reference and joins its registry; the medium it
// replaces loses the reference.
#include "machine-data.h"

#include <server/medium/medium.h>

#include <server/host/host.h>
#include <server/root/quillstone.h>
#include <server/session/session-machine.h>

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

/**
 * The shape of the flag members: the slot is found, the storage is flagged as changed and the
 * attachment list backed up (also when fnChange then refuses the device), and fnChange runs
 * with the attachment's write lock.
 */
template <class Fn>
HRESULT Machine::changeDeviceFlag(BSTR aName, LONG aControllerPort, LONG aDevice, bool fAllowedOnline, Fn &&fnChange)
{
    // The name is checked before any lock is taken; each later refusal up to the slot lookup
    // returns before the storage is flagged or backed up.
    HRESULT hrc = argumentNotEmptyCheck(aName, "aControllerName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    // These tests come on top of the mutable-state check above and run only when the caller passes
    // false. A saved machine gets a bare E_FAIL without a text, while an online one gets a message
    // that names its state.
    if (!fAllowedOnline)
    {
        if (mData->mMachineState == MachineState_Saved)
            return E_FAIL;
        if (isOnlineForStorageNoLock())
            return setError(QUIL_E_INVALID_VM_STATE, "Invalid machine state: %s",
                            machineStateToString(mData->mMachineState));
    }
    ComObjPtr<MediumAttachment> pAttachment =
        findAttachment(mMediaData->mAttachments, com::Bstr(aName), aControllerPort, aDevice);
    if (!pAttachment)
        return setError(QUIL_E_OBJECT_NOT_FOUND,
                        "No storage device attached to device slot %d on port %d of controller '%ls'",
                        static_cast<int>(aDevice), static_cast<int>(aControllerPort), aName);
    setModified(hardware::Modified_Storage);
    mMediaData.backup();
    // The attachment's lock nests inside the machine's and is released first. The callback
    // therefore runs with both held and can read machine data and change the attachment without
    // locking again.
    util::AutoWriteLock attLock(pAttachment);
    return fnChange(pAttachment);
}

// The type test sits in the callback because the attachment is known only after changeDeviceFlag
// has found the slot. The result of the callback is the result of the whole call.
HRESULT Machine::PassthroughDevice(BSTR aName, LONG aControllerPort, LONG aDevice, BOOL aPassthrough)
{
    return changeDeviceFlag(aName, aControllerPort, aDevice, false /*fAllowedOnline*/,
                            [&](MediumAttachment *pAtt) -> HRESULT {
                                if (pAtt->getType() != DeviceType_DVD)
                                    return setError(E_INVALIDARG,
                                                    "Setting passthrough rejected as the device attached to device slot %d on port %d of controller '%ls' is not a DVD",
                                                    static_cast<int>(aDevice), static_cast<int>(aControllerPort), aName);
                                pAtt->changePassthrough(aPassthrough != FALSE);
                                return S_OK;
                            });
}

// The one flag here that passes true, so the saved and online tests are skipped and only the
// mutable-state check decides. EjectMedium reads the temporary eject setting to choose whether the
// medium stays in the drive.
HRESULT Machine::TemporaryEjectDevice(BSTR aName, LONG aControllerPort, LONG aDevice, BOOL aTemporaryEject)
{
    return changeDeviceFlag(aName, aControllerPort, aDevice, true /*fAllowedOnline*/,
                            [&](MediumAttachment *pAtt) -> HRESULT {
                                if (pAtt->getType() != DeviceType_DVD)
                                    return setError(E_INVALIDARG,
                                                    "Setting temporary eject flag rejected as the device attached to device slot %d on port %d of controller '%ls' is not a DVD",
                                                    static_cast<int>(aDevice), static_cast<int>(aControllerPort), aName);
                                pAtt->changeTempEject(aTemporaryEject != FALSE);
                                return S_OK;
                            });
}

HRESULT Machine::NonRotationalDevice(BSTR aName, LONG aControllerPort, LONG aDevice, BOOL aNonRotational)
{
    return changeDeviceFlag(aName, aControllerPort, aDevice, false /*fAllowedOnline*/,
                            [&](MediumAttachment *pAtt) -> HRESULT {
                                if (pAtt->getType() != DeviceType_HardDisk)
                                    return setError(E_INVALIDARG,
                                                    "Setting the non-rotational medium flag rejected as the device attached to device slot %d on port %d of controller '%ls' is not a hard disk",
                                                    static_cast<int>(aDevice), static_cast<int>(aControllerPort), aName);
                                pAtt->changeNonRotational(aNonRotational != FALSE);
                                return S_OK;
                            });
}

// The attachment stores its group by name, while the group keeps a count of its users, so both
// must change together. Moving a device from group A to B releases A, clears the name, references
// B and stores B's name. A null group stops after the first half and leaves the device without
// one.
HRESULT Machine::SetBandwidthGroupForDevice(BSTR aName, LONG aControllerPort, LONG aDevice,
                                            IBandwidthGroup *aBandwidthGroup)
{
    return changeDeviceFlag(aName, aControllerPort, aDevice, false /*fAllowedOnline*/,
                            [&](MediumAttachment *pAtt) -> HRESULT {
        // Only a group of this machine's current list: a group of another machine, or one
        // deleted here, would be saved under a name this machine does not have, and the
        // machine would not load again.
        ComObjPtr<BandwidthGroup> pNew;
        if (aBandwidthGroup)
        {
            // Groups are compared by interface pointer, not by name, so a group of another machine
            // that has the same name does not match.
            for (const ComObjPtr<BandwidthGroup> &pCandidate : mBandwidthControl->groups())
                if (static_cast<IBandwidthGroup *>(pCandidate) == aBandwidthGroup)
                    pNew = pCandidate;
            // Refusing here, before the old group is released, keeps the device's present group
            // and its count as they were.
            if (!pNew)
                return setError(E_INVALIDARG, "The given bandwidth group pointer is invalid");
        }
        if (pAtt->getBandwidthGroup().isNotEmpty())
        {
            ComObjPtr<BandwidthGroup> pOld;
            // A stored name that no longer leads to a group is no error: there is nothing to
            // release, and the name is cleared all the same.
            if (SUCCEEDED(mBandwidthControl->getBandwidthGroupByName(pAtt->getBandwidthGroup(), pOld,
                                                                     false /*fSetError*/)))
                pOld->release();
            pAtt->changeBandwidthGroup(com::Utf8Str());
        }
        if (pNew)
        {
            pNew->reference();
            pAtt->changeBandwidthGroup(pNew->getName());
        }
        return S_OK;
    });
}

// The new medium is entered in the machine's data first, then the VM is told without locks, and a
// refusal puts the old medium back. A null medium empties the drive. The result is the one
// onMediumChange gave.
HRESULT Machine::MountMedium(BSTR aName, LONG aControllerPort, LONG aDevice, IMedium *aMedium, BOOL aForce)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aControllerName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Host, machine, then the media tree; no state check but a snapshot machine's: a running
    // machine is told below.
    util::AutoMultiWriteLock2 alock(mParent->host(), this);
    if (HRESULT const hrcFrozen = checkNotSnapshotMachine(); FAILED(hrcFrozen))
        return hrcFrozen;
    util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());

    com::Bstr const bstrName(aName);
    // The lookup is a lambda because it is needed twice: now, and again in the rollback, after the
    // locks were dropped and the list may have changed.
    auto fnFind = [&]() { return findAttachment(mMediaData->mAttachments, bstrName, aControllerPort, aDevice); };
    ComObjPtr<MediumAttachment> pAttachment = fnFind();
    if (!pAttachment)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "No drive attached to device slot %d on port %d of controller '%ls'",
                        static_cast<int>(aDevice), static_cast<int>(aControllerPort), aName);
    // This pointer keeps hold of the old medium after the drive has changed, so that the rollback
    // can put it back.
    ComPtr<IMedium> pOldMedium = pAttachment->getMedium();

    ComObjPtr<Medium> pMedium;
    if (aMedium)
    {
        pMedium = dynamic_cast<Medium *>(aMedium);
        if (!pMedium)
            return setError(E_INVALIDARG, "The given medium pointer is invalid");
    }
    AutoCaller mediumCaller(pMedium);
    if (FAILED(mediumCaller.rc()))
        return mediumCaller.rc();
    if (pMedium && pAttachment->getType() != DeviceType_DVD && pAttachment->getType() != DeviceType_Floppy)
        return setError(QUIL_E_INVALID_OBJECT_STATE,
                        "The device at port %d, device %d of controller '%ls' of this virtual machine is not removeable",
                        static_cast<int>(aControllerPort), static_cast<int>(aDevice), aName);

    // The refusals are all behind this point; from here on a failure has to be undone rather than
    // just returned.
    setModified(hardware::Modified_Storage);
    mMediaData.backup();
    Quillstone::GuidList llRegistriesThatNeedSaving;
    ComObjPtr<Medium> const pOldServerMedium(serverMedium(pOldMedium));
    // The old reference goes before the new one is added. When the medium already in the drive is
    // mounted again, the last step is then the adding, and the machine still counts as its user;
    // the other way round the removal would come last.
    if (pOldServerMedium)
        pOldServerMedium->removeBackReference(mData->mUuid);
    if (pMedium)
    {
        pMedium->addBackReference(mData->mUuid);
        addMediumToRegistry(pMedium, llRegistriesThatNeedSaving, nullptr);
    }
    {
        util::AutoWriteLock attLock(pAttachment);
        pAttachment->changeMedium(pMedium);
    }

    // The VM is told with no lock held, so whatever needs the machine or the media tree meanwhile
    // does not wait for this thread. The attachment already shows the new medium by then.
    treeLock.release();
    alock.release();
    hrc = onMediumChange(pAttachment, aForce);
    alock.acquire();
    treeLock.acquire();

    // The keeper holds on to the error of the failed change while the calls below run, so the
    // caller gets that text and not a later one.
    if (FAILED(hrc))
    {
        // The VM keeps the old medium: so does the drive.
        com::ErrorInfoKeeper eik;
        if (pMedium)
            pMedium->removeBackReference(mData->mUuid);
        // If the slot was detached while the locks were open, no drive is left to hold the old
        // medium, so it does not get its reference back.
        pAttachment = fnFind();
        if (!pAttachment)
            return hrc;
        if (pOldServerMedium)
            pOldServerMedium->addBackReference(mData->mUuid);
        util::AutoWriteLock attLock(pAttachment);
        pAttachment->changeMedium(pOldMedium);
    }
    treeLock.release();
    alock.release();
    // Saved with the locks released. The rollback does not take the new medium out of the registry
    // it joined, so the list is saved after a restored drive as well.
    mParent->saveRegistries(llRegistriesThatNeedSaving);
    return hrc;
}

// The VM process reports something that has already happened in the guest, so unlike MountMedium
// nothing is sent back to it and there is no rollback. The attachment passed in only supplies the
// slot and the temporary eject setting.
HRESULT SessionMachine::EjectMedium(IMediumAttachment *aAttachment, IMediumAttachment **aNewAttachment)
{
    if (!aAttachment)
        return setError(E_INVALIDARG, "Argument %s is NULL", "aAttachment");
    HRESULT hrc = outPointerCheck(aNewAttachment, "aNewAttachment");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Same order as in MountMedium: host and machine, then the media tree. Taking them in another
    // order could deadlock the two.
    util::AutoMultiWriteLock2 alock(mParent->host(), this);
    util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());

    // The slot as the VM process names it; the machine's own attachment there is changed.
    com::Bstr bstrName;
    LONG lPort = 0;
    LONG lDevice = 0;
    BOOL fTempEject = FALSE;
    // Each getter runs only if the one before succeeded, so the first failure is what the check
    // below returns, with nothing changed yet.
    hrc = aAttachment->get_Controller(bstrName.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = aAttachment->get_Port(&lPort);
    if (SUCCEEDED(hrc))
        hrc = aAttachment->get_Device(&lDevice);
    if (SUCCEEDED(hrc))
        hrc = aAttachment->get_TemporaryEject(&fTempEject);
    if (FAILED(hrc))
        return hrc;
    ComObjPtr<MediumAttachment> pAttachment = findAttachment(mMediaData->mAttachments, bstrName, lPort, lDevice);
    if (!pAttachment)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "No drive attached to device slot %d on port %d of controller '%ls'",
                        static_cast<int>(lDevice), static_cast<int>(lPort), bstrName.raw());

    // A temporary eject leaves the back reference, the storage flag and the backed-up list alone,
    // since the drive keeps its medium in the machine's data.
    if (fTempEject)
    {
        util::AutoWriteLock attLock(pAttachment);
        pAttachment->markEjected(); // the medium stays in the drive
    }
    else
    {
        setModified(hardware::Modified_Storage);
        mMediaData.backup();
        util::AutoWriteLock attLock(pAttachment);
        // The medium is read from the attachment here because changeMedium(nullptr) below would
        // lose it. A drive that is already empty has no reference to drop and is just marked.
        if (ComObjPtr<Medium> pEjected = serverMedium(pAttachment->getMedium()))
            pEjected->removeBackReference(mData->mUuid);
        pAttachment->changeMedium(nullptr);
        pAttachment->markEjected();
    }
    // The caller gets the machine's own attachment for the slot, not the object it passed in.
    return pAttachment.queryInterfaceTo(aNewAttachment);
}
