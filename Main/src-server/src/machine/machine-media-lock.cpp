// Session machine: the media a starting VM uses, locked for the whole run (the running VM's
// disks written, their parents and read-only media read) and unlocked when the VM asks or stops;
// the text of a failed lock of the attached media.
#include "machine-data.h"

#include "machine-session.h"

#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/error-info.h>

#include <memory>

HRESULT SessionMachine::LockMedia()
{
    return lockMedia();
}

HRESULT SessionMachine::UnlockMedia()
{
    unlockMedia();
    return S_OK;
}

HRESULT SessionMachine::lockMedia()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    MachineState const enmState = getMachineStateNoLock();
    if ((enmState != MachineState_Starting && enmState != MachineState_Restoring
         && enmState != MachineState_TeleportingIn)
        || !mSession->mLockedMedia.IsEmpty())
        return E_FAIL;

    clearError();
    ErrorPreserveScope eps;
    MediumLockListMap &rLocked = mSession->mLockedMedia;
    HRESULT hrcMulti = S_OK;
    for (const ComObjPtr<MediumAttachment> &pAtt : mMediaData->mAttachments)
    {
        auto pList = std::make_unique<MediumLockList>();
        if (ComObjPtr<Medium> pMedium = serverMedium(pAtt->getMedium()))
        {
            MediumType const enmType = pMedium->getType();
            bool const fWrite = enmType != MediumType_Readonly && enmType != MediumType_Shareable;
            // Only a hard disk must be there: a missing DVD image leaves the drive empty for the VM.
            HRESULT const hrc = pMedium->createMediumLockList(pAtt->getType() == DeviceType_HardDisk, fWrite,
                                                              nullptr, *pList);
            if (FAILED(hrc) ? SUCCEEDED(hrcMulti) : hrcMulti == S_OK)
                hrcMulti = hrc;
            if (FAILED(hrcMulti))
            {
                rLocked.Clear();
                return hrcMulti;
            }
        }
        HRESULT const hrc = rLocked.Insert(pAtt, std::move(pList));
        if (FAILED(hrc))
        {
            rLocked.Clear();
            return setError(hrc, "Collecting locking information for all attached media failed");
        }
    }
    HRESULT const hrc = rLocked.Lock();
    if (FAILED(hrc))
        return setMediaLockError(hrc);
    return hrcMulti;
}

HRESULT Machine::setMediaLockError(HRESULT hrc)
{
    // The medium's own reason names the image and how it is locked; the machine is named here.
    com::ErrorInfo info;
    info.initFromCurrentThread();
    com::Utf8Str const strReason(info.getText());
    if (strReason.isEmpty())
        return setError(hrc, "Locking of attached media failed: the machine '%s' cannot use them",
                        mUserData->s.strName.c_str());
    return setError(hrc, "Locking of attached media failed: the machine '%s' cannot use them. %s",
                    mUserData->s.strName.c_str(), strReason.c_str());
}

void SessionMachine::unlockMedia()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    if (!mSession)
        return; // the session has ended already, and its locks with it
    com::ErrorInfoKeeper eik;
    mSession->mLockedMedia.Clear();
}
