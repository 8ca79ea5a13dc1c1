// Medium: the state errors, the medium locks (counted readers, one writer), the deletion marks
// and RefreshState.
#include <server/medium/medium.h>

#include "medium-data.h"

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>

namespace {

/** Stores the state in the optional output. */
void storeState(MediumState *aState, MediumState enmState)
{
    if (aState)
        *aState = enmState;
}

} // namespace

// Picks the error text that fits the current state and returns QUIL_E_INVALID_OBJECT_STATE; a
// state without a case of its own gives a bare E_FAIL with no text set. It reads the state and the
// location without taking a lock, so call it with the medium's lock held, or the message may not
// match the state that caused the refusal.
HRESULT Medium::reportStateError()
{
    char const *pszLocation = m->strLocationFull.c_str();
    switch (m->state)
    {
        case MediumState_NotCreated:
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Storage for the medium '%s' is not created", pszLocation);
        case MediumState_Created:
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Storage for the medium '%s' is already created", pszLocation);
        case MediumState_LockedRead:
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is locked for reading by another task",
                            pszLocation);
        case MediumState_LockedWrite:
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is locked for writing by another task",
                            pszLocation);
        case MediumState_Inaccessible:
            if (m->strLastAccessError.isNotEmpty())
                return setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is not accessible. %s", pszLocation,
                                m->strLastAccessError.c_str());
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is not accessible", pszLocation);
        case MediumState_Creating:
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Storage for the medium '%s' is being created", pszLocation);
        case MediumState_Deleting:
            return setError(QUIL_E_INVALID_OBJECT_STATE, "Storage for the medium '%s' is being deleted", pszLocation);
        default: return E_FAIL;
    }
}

// Returns with alock held and no state query running. The lock is given up during the wait, so
// whatever was read from m before the call may be stale after it; LockRead and LockWrite look at
// the state only afterwards.
void Medium::waitForCheck(util::AutoWriteLock &alock)
{
    while (m->queryInfoRunning)
    {
        // The handle is copied while the lock is still held, since m may change once it is left.
        // The flag is then tested again because another query can start between the wake-up and
        // entering the lock.
        RTSEMEVENTMULTI const hSem = m->queryInfoSem;
        alock.leave();
        RTSemEventMultiWait(hSem, RT_INDEFINITE_WAIT);
        alock.enter();
    }
}

// aState receives the state from before this call, also when the lock is refused. Two calls on a
// Created medium store Created and then LockedRead and leave readers at 2, so two UnlockRead calls
// are needed to get back to Created.
HRESULT Medium::LockRead(MediumState *aState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    waitForCheck(alock);
    storeState(aState, m->state);
    switch (m->state)
    {
        case MediumState_Created:
        case MediumState_Inaccessible:
        case MediumState_LockedRead:
            if (++m->readers == 0)
            {
                m->readers = 0;
                return reportAssertion(nullptr, __FILE__, __LINE__, "Medium::LockRead", "Counter overflow");
            }
            // Only the first reader saves the state to return to. Saving it for the second one as
            // well would replace Created with LockedRead, and the last unlock would leave the
            // medium locked.
            if (m->state != MediumState_LockedRead)
            {
                m->preLockState = m->state;
                m->state = MediumState_LockedRead;
            }
            return S_OK;
        default: return reportStateError();
    }
}

HRESULT Medium::UnlockRead(MediumState *aState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT hrc = S_OK;
    if (m->state == MediumState_LockedRead)
    {
        if (--m->readers == 0)
        {
            m->state = m->preLockState;
            // A medium marked while locked is deleted next; calling that off returns it to Created.
            if (m->preLockState == MediumState_Deleting)
                m->preLockState = MediumState_Created;
        }
    }
    else
        hrc = setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is not locked for reading",
                       m->strLocationFull.c_str());
    // Unlike in the lock methods, this is the state after the call: with two readers, the first
    // unlock still stores LockedRead.
    storeState(aState, m->state);
    return hrc;
}

HRESULT Medium::LockWrite(MediumState *aState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    waitForCheck(alock);
    storeState(aState, m->state);
    // A write lock is not counted and does not mix with readers: LockedRead and LockedWrite both
    // end in the default case, so a second writer and an upgrade from reading are refused alike.
    switch (m->state)
    {
        case MediumState_Created:
        case MediumState_Inaccessible:
            m->preLockState = m->state;
            m->state = MediumState_LockedWrite;
            return S_OK;
        default: return reportStateError();
    }
}

HRESULT Medium::UnlockWrite(MediumState *aState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT hrc = S_OK;
    if (m->state == MediumState_LockedWrite)
    {
        m->state = m->preLockState;
        if (m->preLockState == MediumState_Deleting)
            m->preLockState = MediumState_Created;
    }
    else
        hrc = setError(QUIL_E_INVALID_OBJECT_STATE, "Medium '%s' is not locked for writing",
                       m->strLocationFull.c_str());
    storeState(aState, m->state);
    return hrc;
}

HRESULT Medium::markForDeletion()
{
    // The write lock is demanded rather than taken, so that the mark forms one step with whatever
    // the caller examined under the same lock.
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return reportAssertion("isWriteLockOnCurrentThread()", __FILE__, __LINE__, "Medium::markForDeletion");
    if (m->state != MediumState_Created && m->state != MediumState_Inaccessible)
        return reportStateError();
    // Kept so that unmarkForDeletion can put back Inaccessible as well as Created.
    m->preLockState = m->state;
    m->state = MediumState_Deleting;
    return S_OK;
}

HRESULT Medium::unmarkForDeletion()
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return reportAssertion("isWriteLockOnCurrentThread()", __FILE__, __LINE__, "Medium::unmarkForDeletion");
    if (m->state != MediumState_Deleting)
        return reportStateError();
    m->state = m->preLockState;
    return S_OK;
}

// Leaves the state locked and changes only what the unlock returns to. From Created, LockWrite
// saves Created, this call replaces it with Deleting, and UnlockWrite then moves the medium to
// Deleting, from where unmarkForDeletion leads back to Created.
HRESULT Medium::markLockedForDeletion()
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return reportAssertion("isWriteLockOnCurrentThread()", __FILE__, __LINE__, "Medium::markLockedForDeletion");
    // An Inaccessible medium that was locked is refused here, because unmarkLockedForDeletion puts
    // back Created without knowing what was saved before.
    if ((m->state != MediumState_LockedRead && m->state != MediumState_LockedWrite)
        || m->preLockState != MediumState_Created)
        return reportStateError();
    m->preLockState = MediumState_Deleting;
    return S_OK;
}

HRESULT Medium::unmarkLockedForDeletion()
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return reportAssertion("isWriteLockOnCurrentThread()", __FILE__, __LINE__,
                               "Medium::unmarkLockedForDeletion");
    if ((m->state != MediumState_LockedRead && m->state != MediumState_LockedWrite)
        || m->preLockState != MediumState_Deleting)
        return reportStateError();
    m->preLockState = MediumState_Created;
    return S_OK;
}

HRESULT Medium::RefreshState(MediumState *aState)
{
    HRESULT hrc = outPointerCheck(aState, "aState");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // The medium is queried only in the states listed. In the others, such as LockedWrite or
    // Deleting, the call succeeds and just reports the state. A failed query still fills aState,
    // so both results are worth reading.
    switch (m->state)
    {
        case MediumState_Created:
        case MediumState_Inaccessible:
        case MediumState_LockedRead: hrc = queryInfo(false, false); break;
        default: break;
    }
    *aState = m->state;
    return hrc;
}

HRESULT Medium::SetIDs(BOOL aSetImageId, BSTR aImageId, BOOL aSetParentId, BSTR aParentId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (m->state != MediumState_Created)
        return reportStateError();

    // An empty string asks for a new random UUID.
    com::Guid idImage;
    // Without its flag an id stays a default Guid and is still stored below; the flags passed to
    // queryInfo tell a requested id from an untouched one.
    if (aSetImageId)
    {
        if (!aImageId || !*aImageId)
            idImage = newMediumId();
        else
        {
            idImage = com::Guid(aImageId);
            if (idImage.isEmpty())
                return setError(E_INVALIDARG, "Argument %s is empty", "aImageId");
        }
    }
    com::Guid idParent;
    if (aSetParentId)
        idParent = (!aParentId || !*aParentId) ? newMediumId() : com::Guid(aParentId); // unparsable: null
    // Both ids are stored only after the arguments have been checked, so a refused image id leaves
    // the previous pair unchanged.
    m->uuidImage = idImage;
    m->uuidParentImage = idParent;
    return queryInfo(aSetImageId != FALSE, aSetParentId != FALSE);
}
