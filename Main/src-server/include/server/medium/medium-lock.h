// MediumLock and MediumLockList: the media of a chain (base first, the medium the list was built
// for last) locked or unlocked as one through their state locks (LockRead/LockWrite). A list is
// used by one thread at a time and carries no lock of its own.
#pragma once

#include <glue/com-ptr.h>

#include <QuilAPI.h>

#include <cstddef>
#include <list>

class Medium;

/** One medium of a list and the state lock it takes. */
class MediumLock
{
public:
    MediumLock(const ComObjPtr<Medium> &aMedium, bool aLockWrite);
    ~MediumLock();
    MediumLock(const MediumLock &) = delete;
    MediumLock &operator=(const MediumLock &) = delete;

    /**
     * Takes the state lock; a medium being created or deleted counts as locked without one.
     * QUIL_E_INVALID_OBJECT_STATE on failure, the medium's own text staying the error information.
     */
    HRESULT Lock();
    HRESULT Unlock();
    /** Switches the mode; a locked entry that cannot relock keeps (and retakes) the old one. */
    HRESULT UpdateLock(bool aLockWrite);

    const ComObjPtr<Medium> &GetMedium() const noexcept { return mMedium; }
    bool GetLockRequest() const noexcept { return mLockWrite; }
    bool IsLocked() const noexcept { return mIsLocked; }

private:
    ComObjPtr<Medium> mMedium;
    bool mCallerAdded = false; ///< a caller is registered on the medium while the entry is locked
    bool mLockWrite;
    bool mIsLocked = false;
    bool mLockSkipped = false;
};

/** The entries of a chain, locked first to last. */
class MediumLockList
{
public:
    using Base = std::list<MediumLock>;

    MediumLockList() = default;
    ~MediumLockList();
    MediumLockList(const MediumLockList &) = delete;
    MediumLockList &operator=(const MediumLockList &) = delete;

    bool IsEmpty() const noexcept { return mMediumLocks.empty(); }
    bool IsLocked() const noexcept { return mIsLocked; }
    /** Adds an unlocked entry; QUIL_E_INVALID_OBJECT_STATE while the list is locked. */
    HRESULT Append(const ComObjPtr<Medium> &aMedium, bool aLockWrite);
    HRESULT Prepend(const ComObjPtr<Medium> &aMedium, bool aLockWrite);
    /** Changes the mode of the medium's first entry (none: QUIL_E_INVALID_OBJECT_STATE). */
    HRESULT Update(const ComObjPtr<Medium> &aMedium, bool aLockWrite);
    /** Unlocks and removes the entry, moving the position to the next one. */
    HRESULT RemoveAt(Base::iterator &aIt);
    /** All or nothing: a failure unlocks what this call locked. */
    HRESULT Lock();
    /** Tries every entry; the first failure. */
    HRESULT Unlock();
    HRESULT Clear();

    Base::iterator GetBegin() noexcept { return mMediumLocks.begin(); }
    Base::iterator GetEnd() noexcept { return mMediumLocks.end(); }
    size_t GetSize() const noexcept { return mMediumLocks.size(); }

private:
    Base mMediumLocks;
    bool mIsLocked = false;
};
