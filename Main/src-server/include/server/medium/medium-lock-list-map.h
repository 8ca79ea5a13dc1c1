// MediumLockListMap: one lock list per medium attachment of a machine, locked together in key
// order (attachment identity). The map owns its lists.
#pragma once

#include <server/medium/medium-lock.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class MediumAttachment;

class MediumLockListMap
{
public:
    MediumLockListMap();
    ~MediumLockListMap();
    MediumLockListMap(const MediumLockListMap &) = delete;
    MediumLockListMap &operator=(const MediumLockListMap &) = delete;

    bool IsEmpty() const noexcept { return mMediumLocks.empty(); }
    bool IsLocked() const noexcept { return mIsLocked; }
    /**
     * Sets the attachment's list (QUIL_E_INVALID_OBJECT_STATE while locked); a list it replaces is
     * freed, which unlocks it.
     */
    HRESULT Insert(const ComObjPtr<MediumAttachment> &aAttachment, std::unique_ptr<MediumLockList> aList);
    /** Moves the list to the new key, freeing one that was there. */
    HRESULT ReplaceKey(const ComObjPtr<MediumAttachment> &aOld, const ComObjPtr<MediumAttachment> &aNew);
    /** Takes the entry out; its list goes to the caller when asked for, else it is freed. */
    HRESULT Remove(const ComObjPtr<MediumAttachment> &aAttachment, std::unique_ptr<MediumLockList> *aList = nullptr);
    /** The attachment's list, or null and QUIL_E_INVALID_OBJECT_STATE. */
    HRESULT Get(const ComObjPtr<MediumAttachment> &aAttachment, MediumLockList *&aList);
    HRESULT Lock();
    HRESULT Unlock();
    HRESULT Clear();
    /** The attachments that have a list, in key order. */
    std::vector<ComObjPtr<MediumAttachment>> Keys() const;

private:
    struct ByIdentity
    {
        bool operator()(const ComObjPtr<MediumAttachment> &a, const ComObjPtr<MediumAttachment> &b) const noexcept
        {
            return std::less<MediumAttachment *>()(a, b);
        }
    };
    std::map<ComObjPtr<MediumAttachment>, std::unique_ptr<MediumLockList>, ByIdentity> mMediumLocks;
    bool mIsLocked = false;
};
