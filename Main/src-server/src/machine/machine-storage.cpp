// Machine: adding, removing and marking bootable its storage controllers, and attaching and
// detaching devices, with the hot-plug rules of a running machine. Every change is made on the
// backed-up lists and flagged as a storage change; it becomes the machine's setting with the
// session's save and disappears with its discard.
//
// A medium attached gains the machine's back reference and joins its registry; a read-only one
// gets a differencing image of the machine's own (src/machine-implicit-diffs.cpp).
#include "machine-data.h"

#include "machine-session.h"
#include "root/settings-text.h"

#include <server/host/host.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>
#include <memory>

bool Machine::isOnlineForStorageNoLock() const
{
    MachineState const enmState = mData->mMachineState;
    return (enmState >= MachineState_Running && enmState <= MachineState_TeleportingIn)
        || (enmState >= MachineState_RestoringSnapshot && enmState <= MachineState_SettingUp);
}

// ---- Controllers ----

HRESULT Machine::AddStorageController(BSTR aName, StorageBus aConnectionType, IStorageController **aController)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aName), "aName", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    if (aConnectionType < StorageBus_IDE || aConnectionType > StorageBus_SAS)
        return setError(E_INVALIDARG, "Invalid connection type: %d", static_cast<int>(aConnectionType));
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;

    com::Utf8Str const strName(aName);
    ComObjPtr<StorageController> pCtl;
    if (SUCCEEDED(getStorageControllerByName(strName, pCtl, false /*fSetError*/)))
        return setError(QUIL_E_OBJECT_IN_USE, "Storage controller named '%ls' already exists", aName);

    // The next instance of the bus; only the bus's first controller boots by default.
    ULONG uInstance = 0;
    bool fBootable = true;
    for (const ComObjPtr<StorageController> &pOther : *mStorageControllers.data())
        if (pOther->getStorageBus() == aConnectionType)
        {
            uInstance = std::max(uInstance, pOther->getInstance() + 1);
            if (pOther->getBootable())
                fBootable = false;
        }

    pCtl.createObject();
    hrc = pCtl->init(this, strName, aConnectionType, uInstance, fBootable);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_Storage);
    mStorageControllers.backup();
    mStorageControllers->push_back(pCtl);
    if (aController)
        pCtl.queryInterfaceTo(aController);

    alock.release();
    onStorageControllerChange(); // what the client answers does not undo the change
    return S_OK;
}

HRESULT Machine::RemoveStorageController(BSTR aName)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    ComObjPtr<StorageController> pCtl;
    hrc = getStorageControllerByName(com::Utf8Str(aName), pCtl, true /*fSetError*/);
    if (FAILED(hrc))
        return hrc;
    com::Bstr const bstrName(aName);
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
        if (pAtt->getControllerName() == bstrName)
            return setError(QUIL_E_OBJECT_IN_USE, "Storage controller named '%ls' has still devices attached", aName);

    setModified(hardware::Modified_Storage);
    mStorageControllers.backup();
    // The backed-up list keeps the controller with the data it had.
    pCtl->unshare();
    mStorageControllers->remove(pCtl);

    alock.release();
    onStorageControllerChange();
    return S_OK;
}

HRESULT Machine::SetStorageControllerBootable(BSTR aName, BOOL aBootable)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    ComObjPtr<StorageController> pCtl;
    hrc = getStorageControllerByName(com::Utf8Str(aName), pCtl, true /*fSetError*/);
    if (FAILED(hrc))
        return hrc;

    // Exactly 1 takes the mark from the first other bootable controller of the same kind.
    if (aBootable == 1)
        for (const ComObjPtr<StorageController> &pOther : *mStorageControllers.data())
            if (pOther != pCtl && pOther->getBootable() && pOther->getStorageBus() == pCtl->getStorageBus()
                && pOther->getControllerType() == pCtl->getControllerType())
            {
                pOther->setBootable(FALSE);
                break;
            }
    hrc = pCtl->setBootable(aBootable);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_Storage);

    alock.release();
    onStorageControllerChange();
    return S_OK;
}

// ---- Devices ----

namespace {

ComObjPtr<MediumAttachment> findMediumIn(const std::list<ComObjPtr<MediumAttachment>> &aList, IMedium *aMedium)
{
    for (const ComObjPtr<MediumAttachment> &p : aList)
        if (static_cast<IMedium *>(p->getMedium()) == aMedium)
            return p;
    return ComObjPtr<MediumAttachment>();
}

/** The controller's type through its interface, as a client would read it. */
HRESULT controllerTypeOf(Machine *pMachine, StorageController *pCtl, CBSTR aName, StorageControllerType &rType)
{
    if (FAILED(pCtl->get_ControllerType(&rType)))
        return pMachine->setError(E_FAIL, "Could not get type of controller '%ls'", aName);
    return S_OK;
}

} // namespace

HRESULT Machine::AttachDevice(BSTR aName, LONG aControllerPort, LONG aDevice, DeviceType aType, IMedium *aMedium)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aControllerName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Host, machine, then the media tree.
    util::AutoMultiWriteLock2 alock(mParent->host(), this);
    util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());

    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    Quillstone::GuidList llRegistriesThatNeedSaving;
    if (!mData->mRegistered)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot attach storage devices to an unregistered machine");
    if (mData->mMachineState == MachineState_Saved)
        return E_FAIL;

    ComObjPtr<StorageController> pCtl;
    hrc = getStorageControllerByName(com::Utf8Str(aName), pCtl, true /*fSetError*/);
    if (FAILED(hrc))
        return hrc;
    StorageControllerType enmCtlType = StorageControllerType_Null;
    hrc = controllerTypeOf(this, pCtl, aName, enmCtlType);
    if (FAILED(hrc))
        return hrc;

    bool const fHotplug = isOnlineForStorageNoLock();
    if (fHotplug)
    {
        if (enmCtlType != StorageControllerType_IntelAhci)
            return setError(QUIL_E_INVALID_VM_STATE, "Controller '%ls' does not support hotplugging", aName);
        if (aType == DeviceType_DVD)
            return setError(QUIL_E_INVALID_VM_STATE, "Attaching a DVD drive while the VM is running is not supported");
    }

    hrc = pCtl->checkPortAndDeviceValid(aControllerPort, aDevice);
    if (FAILED(hrc))
        return hrc;

    com::Bstr const bstrName(aName);
    if (ComObjPtr<MediumAttachment> pInSlot = findAttachment(mMediaData->mAttachments, bstrName, aControllerPort, aDevice))
    {
        if (const ComPtr<IMedium> &pMediumInSlot = pInSlot->getMedium())
        {
            com::Bstr bstrLocation;
            pMediumInSlot->get_Location(bstrLocation.asOutParam());
            return setError(QUIL_E_OBJECT_IN_USE,
                            "Medium '%ls' is already attached to port %d, device %d of controller '%ls' of this virtual machine",
                            bstrLocation.raw(), static_cast<int>(aControllerPort), static_cast<int>(aDevice), aName);
        }
        return setError(QUIL_E_OBJECT_IN_USE,
                        "Device is already attached to port %d, device %d of controller '%ls' of this virtual machine",
                        static_cast<int>(aControllerPort), static_cast<int>(aDevice), aName);
    }

    ComObjPtr<Medium> pMedium;
    if (aMedium)
    {
        pMedium = dynamic_cast<Medium *>(aMedium);
        if (!pMedium)
            return setError(E_INVALIDARG, "The given medium pointer is invalid");
    }
    auto pMediumCaller = std::make_unique<AutoCaller>(pMedium);
    if (FAILED(pMediumCaller->rc()))
        return pMediumCaller->rc();

    bool fIndirect = false;
    bool fAssociate = true;
    if (pMedium)
    {
        if (listHoldsMedium(mMediaData->mAttachments, pMedium))
            return setError(QUIL_E_OBJECT_IN_USE, "Medium '%s' is already attached to this virtual machine",
                            pMedium->getLocationFull().c_str());
        if (pMedium->getType() == MediumType_MultiAttach
            && (pMedium->isInRegistry(mParent->getGlobalRegistryId()) || !mData->pMachineConfigFile
                || !mData->pMachineConfigFile->supportsMachineMediaRegistry()))
            return setError(QUIL_E_INVALID_OBJECT_STATE,
                            "Cannot attach medium '%s': the media type 'MultiAttach' can only be attached to machines that were created with Quillstone 4.0 or later",
                            pMedium->getLocationFull().c_str());
        fIndirect = pMedium->isReadOnly();
    }

    // A hard disk detached before the commit comes back as it was.
    if (pMedium && aType == DeviceType_HardDisk && mMediaData.isBackedUp())
        if (ComObjPtr<MediumAttachment> pOld = findMediumIn(mMediaData.backedUpData()->mAttachments, pMedium))
        {
            if (fIndirect)
                return E_FAIL;
            if (pOld->isAt(bstrName, aControllerPort, aDevice))
            {
                mMediaData->mAttachments.push_back(pOld);
                return S_OK;
            }
            fAssociate = false;
        }
    Quillstone::GuidList llDiffRegistries;
    if (pMedium && fIndirect && fAssociate)
    {
        ComObjPtr<MediumAttachment> pReattached;
        hrc = attachIndirect(pMedium, bstrName, aControllerPort, aDevice, alock, treeLock, pReattached,
                             llDiffRegistries, fIndirect, fAssociate);
        for (const com::Guid &id : llDiffRegistries)
            Quillstone::addGuidToListUniquely(llRegistriesThatNeedSaving, id);
        if (FAILED(hrc) || pReattached)
            return hrc;
        pMediumCaller = std::make_unique<AutoCaller>(pMedium);
        if (FAILED(pMediumCaller->rc()))
            return pMediumCaller->rc();
    }

    ComObjPtr<MediumAttachment> pAttachment;
    pAttachment.createObject();
    hrc = pAttachment->init(this, pMedium, bstrName, aControllerPort, aDevice, aType, fIndirect,
                            false /*aPassthrough*/, false /*aTempEject*/, false /*aNonRotational*/, com::Utf8Str());
    if (FAILED(hrc))
        return hrc; // a hard disk without medium: E_INVALIDARG, no text
    // A hard disk a running VM gets is locked as the ones it started with: written (unless
    // read-only or shareable), its parents read; the locks end when a detach is committed or
    // with the session.
    std::unique_ptr<MediumLockList> pHotLocks;
    if (fHotplug && pMedium && aType == DeviceType_HardDisk)
    {
        MediumType const enmMediumType = pMedium->getType();
        bool const fWrite = enmMediumType != MediumType_Readonly && enmMediumType != MediumType_Shareable;
        pHotLocks = std::make_unique<MediumLockList>();
        treeLock.release();
        hrc = pMedium->createMediumLockList(true /*fFailIfInaccessible*/, fWrite, nullptr, *pHotLocks);
        if (SUCCEEDED(hrc))
            hrc = pHotLocks->Lock();
        treeLock.acquire();
        if (FAILED(hrc))
        {
            pAttachment->uninit();
            if (pMedium->getState() == MediumState_LockedWrite)
            {
                com::Utf8Str const strUser = pMedium->runningUserName(mData->mUuid);
                if (strUser.isNotEmpty())
                    return setError(QUIL_E_INVALID_OBJECT_STATE,
                                    "Medium '%s' is locked for writing by another task (the running machine '%s'). "
                                    "Detach it from '%s' and save the settings of '%s', or power '%s' off, then try "
                                    "again",
                                    pMedium->getLocationFull().c_str(), strUser.c_str(), strUser.c_str(),
                                    strUser.c_str(), strUser.c_str());
            }
            return hrc; // the medium's own reason stands
        }
    }
    if (pMedium && fAssociate)
    {
        hrc = pMedium->addBackReference(mData->mUuid);
        if (FAILED(hrc))
            return hrc;
        addMediumToRegistry(pMedium, llRegistriesThatNeedSaving, nullptr);
    }
    if (pHotLocks)
    {
        MediumLockListMap &rLocked = mSession->mLockedMedia;
        bool const fWasLocked = rLocked.IsLocked();
        rLocked.Unlock();
        rLocked.Insert(pAttachment, std::move(pHotLocks));
        if (fWasLocked)
            rLocked.Lock();
    }

    setModified(hardware::Modified_Storage);
    mMediaData.backup();
    mMediaData->mAttachments.push_back(pAttachment);

    treeLock.release();
    alock.release();
    pMediumCaller.reset();

    if (fHotplug)
    {
        hrc = onStorageDeviceChange(pAttachment, FALSE /*aRemove*/);
        if (FAILED(hrc))
        {
            // The VM does not have the device: keeping it would save a device the running
            // machine never got. The error of the VM stays the answer.
            com::ErrorInfoKeeper eik;
            util::AutoWriteLock relock(this);
            auto &rList = mMediaData->mAttachments;
            if (std::find(rList.begin(), rList.end(), pAttachment) != rList.end())
            {
                rList.remove(pAttachment);
                mSession->mLockedMedia.Remove(pAttachment); // unlocks it
                pAttachment->uninit();
                // The medium goes back to how it was: not used by this machine, and an image
                // made for the attachment is deleted again.
                if (pMedium && fAssociate)
                    pMedium->removeBackReference(mData->mUuid);
                relock.release();
                if (pMedium && fIndirect)
                    pMedium->deleteStorage(nullptr, true /*aWait*/, &llRegistriesThatNeedSaving);
            }
        }
    }
    mParent->saveRegistries(llRegistriesThatNeedSaving); // its result does not change the answer
    return hrc;
}

HRESULT Machine::DetachDevice(BSTR aName, LONG aControllerPort, LONG aDevice)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aControllerName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    Quillstone::GuidList llRegistriesThatNeedSaving;
    util::AutoWriteLock alock(this);
    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    if (mData->mMachineState == MachineState_Saved)
        return E_FAIL;

    ComObjPtr<StorageController> pCtl;
    hrc = getStorageControllerByName(com::Utf8Str(aName), pCtl, true /*fSetError*/);
    if (FAILED(hrc))
        return hrc;
    StorageControllerType enmCtlType = StorageControllerType_Null;
    hrc = controllerTypeOf(this, pCtl, aName, enmCtlType);
    if (FAILED(hrc))
        return hrc;
    bool const fHotplug = isOnlineForStorageNoLock();
    if (fHotplug && enmCtlType != StorageControllerType_IntelAhci)
        return setError(QUIL_E_INVALID_VM_STATE, "Controller '%ls' does not support hotplugging", aName);

    com::Bstr const bstrName(aName);
    ComObjPtr<MediumAttachment> pAttachment;
    auto fnFind = [&]() -> HRESULT {
        pAttachment = findAttachment(mMediaData->mAttachments, bstrName, aControllerPort, aDevice);
        if (pAttachment)
            return S_OK;
        return setError(QUIL_E_OBJECT_NOT_FOUND,
                        "No storage device attached to device slot %d on port %d of controller '%ls'",
                        static_cast<int>(aDevice), static_cast<int>(aControllerPort), aName);
    };
    hrc = fnFind();
    if (FAILED(hrc))
        return hrc;

    if (fHotplug)
    {
        if (pAttachment->getType() == DeviceType_DVD)
            return setError(QUIL_E_INVALID_VM_STATE, "Detaching a DVD drive while the VM is running is not supported");
        alock.release();
        hrc = onStorageDeviceChange(pAttachment, TRUE /*aRemove*/);
        alock.acquire();
        if (FAILED(hrc))
            return hrc; // the VM keeps the device, and so does the machine
        // Another call may have detached it while the lock was free.
        hrc = fnFind();
        if (FAILED(hrc))
            return hrc;
    }

    hrc = detachDevice(pAttachment, alock, nullptr /*aSnapshotId*/, &llRegistriesThatNeedSaving);
    // A disk hot-plugged and unplugged again before its attach was committed is in neither
    // list now: nothing can bring it back, and it is free at once, saved or not.
    if (SUCCEEDED(hrc) && fHotplug && isSessionMachine() && mSession && mMediaData.isBackedUp())
    {
        const auto &llBefore = mMediaData.backedUpData()->mAttachments;
        if (std::find(llBefore.begin(), llBefore.end(), pAttachment) == llBefore.end())
            dropUncommittedAttachment(pAttachment);
    }
    alock.release();
    if (FAILED(hrc))
        return hrc;
    return mParent->saveRegistries(llRegistriesThatNeedSaving);
}

HRESULT Machine::detachDevice(MediumAttachment *aAttachment, util::AutoWriteLock &alock, const com::Guid *aSnapshotId,
                              Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    ComPtr<IMedium> const pMedium = aAttachment->getMedium();
    DeviceType const enmType = aAttachment->getType();
    ComObjPtr<Medium> const pServerMedium(serverMedium(pMedium));

    if (aAttachment->isImplicit() && pServerMedium)
    {
        // The image was made for this attachment: it goes with it.
        MachineState const enmOldState = mData->mMachineState;
        setMachineState(MachineState_SettingUp);
        alock.release();
        HRESULT const hrc = pServerMedium->deleteStorage(nullptr, true /*aWait*/, pllRegistriesThatNeedSaving);
        alock.acquire();
        setMachineState(enmOldState);
        if (FAILED(hrc))
            return hrc;
    }

    setModified(hardware::Modified_Storage);
    mMediaData.backup();
    mMediaData->mAttachments.remove(ComObjPtr<MediumAttachment>(aAttachment));

    // A hard disk of the current state keeps its back reference until the commit or discard.
    if (pServerMedium && (aSnapshotId || enmType != DeviceType_HardDisk))
        pServerMedium->removeBackReference(mData->mUuid, aSnapshotId ? *aSnapshotId : com::Guid());
    return S_OK;
}
