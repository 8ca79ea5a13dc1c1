// Medium lock lists: one entry, a chain's list, the map of lists by attachment, and building a
// medium's list.
#include <server/medium/medium-lock.h>
#include <server/medium/medium-lock-list-map.h>

#include <server/hardware/medium-attachment.h>
#include <server/medium/medium.h>

#include "medium-data.h"

#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

MediumLock::MediumLock(const ComObjPtr<Medium> &aMedium, bool aLockWrite) : mMedium(aMedium), mLockWrite(aLockWrite)
{
}

MediumLock::~MediumLock()
{
    Unlock();
}

HRESULT MediumLock::Lock()
{
    if (mIsLocked)
        return S_OK;
    if (FAILED(mMedium->addCaller()))
        return QUIL_E_INVALID_OBJECT_STATE;
    mCallerAdded = true;
    MediumState enmState;
    {
        util::AutoReadLock alock(mMedium);
        enmState = mMedium->getState();
    }
    switch (enmState)
    {
        case MediumState_NotCreated:
        case MediumState_Creating:
        case MediumState_Deleting:
            mLockSkipped = true;
            mIsLocked = true;
            return S_OK;
        default: break;
    }
    HRESULT const hrc = mLockWrite ? mMedium->LockWrite(nullptr) : mMedium->LockRead(nullptr);
    if (FAILED(hrc))
    {
        mMedium->releaseCaller();
        mCallerAdded = false;
        return QUIL_E_INVALID_OBJECT_STATE;
    }
    mIsLocked = true;
    return S_OK;
}

HRESULT MediumLock::Unlock()
{
    HRESULT hrc = S_OK;
    if (mIsLocked && !mLockSkipped)
        hrc = mLockWrite ? mMedium->UnlockWrite(nullptr) : mMedium->UnlockRead(nullptr);
    if (mCallerAdded)
        mMedium->releaseCaller();
    mCallerAdded = false;
    mIsLocked = false;
    mLockSkipped = false;
    return hrc;
}

HRESULT MediumLock::UpdateLock(bool aLockWrite)
{
    if (!mIsLocked)
    {
        mLockWrite = aLockWrite;
        return S_OK;
    }
    bool const fOld = mLockWrite;
    Unlock();
    mLockWrite = aLockWrite;
    HRESULT const hrc = Lock();
    if (FAILED(hrc))
    {
        mLockWrite = fOld;
        Lock();
    }
    return hrc;
}

MediumLockList::~MediumLockList()
{
    Clear();
}

HRESULT MediumLockList::Append(const ComObjPtr<Medium> &aMedium, bool aLockWrite)
{
    if (mIsLocked)
        return QUIL_E_INVALID_OBJECT_STATE;
    mMediumLocks.emplace_back(aMedium, aLockWrite);
    return S_OK;
}

HRESULT MediumLockList::Prepend(const ComObjPtr<Medium> &aMedium, bool aLockWrite)
{
    if (mIsLocked)
        return QUIL_E_INVALID_OBJECT_STATE;
    mMediumLocks.emplace_front(aMedium, aLockWrite);
    return S_OK;
}

HRESULT MediumLockList::Update(const ComObjPtr<Medium> &aMedium, bool aLockWrite)
{
    for (MediumLock &entry : mMediumLocks)
        if (entry.GetMedium() == aMedium)
            return entry.UpdateLock(aLockWrite);
    return QUIL_E_INVALID_OBJECT_STATE;
}

HRESULT MediumLockList::RemoveAt(Base::iterator &aIt)
{
    HRESULT const hrc = aIt->Unlock();
    aIt = mMediumLocks.erase(aIt);
    return hrc;
}

HRESULT MediumLockList::Lock()
{
    if (mIsLocked)
        return S_OK;
    for (auto it = mMediumLocks.begin(); it != mMediumLocks.end(); ++it)
    {
        HRESULT const hrc = it->Lock();
        if (FAILED(hrc))
        {
            for (auto itUndo = mMediumLocks.begin(); itUndo != it; ++itUndo)
                itUndo->Unlock();
            return hrc;
        }
    }
    mIsLocked = true;
    return S_OK;
}

HRESULT MediumLockList::Unlock()
{
    if (!mIsLocked)
        return S_OK;
    HRESULT hrcFirst = S_OK;
    for (MediumLock &entry : mMediumLocks)
    {
        HRESULT const hrc = entry.Unlock();
        if (FAILED(hrc) && SUCCEEDED(hrcFirst))
            hrcFirst = hrc;
    }
    mIsLocked = false;
    return hrcFirst;
}

HRESULT MediumLockList::Clear()
{
    HRESULT const hrc = Unlock();
    mMediumLocks.clear();
    return hrc;
}

MediumLockListMap::MediumLockListMap() = default;

MediumLockListMap::~MediumLockListMap()
{
    Clear();
}

HRESULT MediumLockListMap::Insert(const ComObjPtr<MediumAttachment> &aAttachment,
                                  std::unique_ptr<MediumLockList> aList)
{
    if (mIsLocked)
        return QUIL_E_INVALID_OBJECT_STATE;
    mMediumLocks[aAttachment] = std::move(aList);
    return S_OK;
}

HRESULT MediumLockListMap::ReplaceKey(const ComObjPtr<MediumAttachment> &aOld, const ComObjPtr<MediumAttachment> &aNew)
{
    auto it = mMediumLocks.find(aOld);
    if (it == mMediumLocks.end())
        return QUIL_E_INVALID_OBJECT_STATE;
    std::unique_ptr<MediumLockList> pList = std::move(it->second);
    mMediumLocks.erase(it);
    mMediumLocks[aNew] = std::move(pList);
    return S_OK;
}

HRESULT MediumLockListMap::Remove(const ComObjPtr<MediumAttachment> &aAttachment,
                                  std::unique_ptr<MediumLockList> *aList)
{
    auto it = mMediumLocks.find(aAttachment);
    if (it == mMediumLocks.end())
        return QUIL_E_INVALID_OBJECT_STATE;
    if (aList)
        *aList = std::move(it->second);
    mMediumLocks.erase(it);
    return S_OK;
}

HRESULT MediumLockListMap::Get(const ComObjPtr<MediumAttachment> &aAttachment, MediumLockList *&aList)
{
    auto it = mMediumLocks.find(aAttachment);
    aList = it == mMediumLocks.end() ? nullptr : it->second.get();
    return aList ? S_OK : QUIL_E_INVALID_OBJECT_STATE;
}

HRESULT MediumLockListMap::Lock()
{
    if (mIsLocked)
        return S_OK;
    for (auto it = mMediumLocks.begin(); it != mMediumLocks.end(); ++it)
    {
        HRESULT const hrc = it->second->Lock();
        if (FAILED(hrc))
        {
            for (auto itUndo = mMediumLocks.begin(); itUndo != it; ++itUndo)
                itUndo->second->Unlock();
            return hrc;
        }
    }
    mIsLocked = true;
    return S_OK;
}

HRESULT MediumLockListMap::Unlock()
{
    if (!mIsLocked)
        return S_OK;
    HRESULT hrcFirst = S_OK;
    for (auto &[pAttachment, pList] : mMediumLocks)
    {
        HRESULT const hrc = pList->Unlock();
        if (FAILED(hrc) && SUCCEEDED(hrcFirst))
            hrcFirst = hrc;
    }
    mIsLocked = false;
    return hrcFirst;
}

std::vector<ComObjPtr<MediumAttachment>> MediumLockListMap::Keys() const
{
    std::vector<ComObjPtr<MediumAttachment>> llKeys;
    for (const auto &rEntry : mMediumLocks)
        llKeys.push_back(rEntry.first);
    return llKeys;
}

HRESULT MediumLockListMap::Clear()
{
    HRESULT const hrc = Unlock();
    mMediumLocks.clear();
    return hrc;
}

HRESULT Medium::createMediumLockList(bool fFailIfInaccessible, bool fMediumLockWrite, Medium *pToBeParent,
                                     MediumLockList &mediumLockList)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
    if (pToBeParent)
    {
        util::AutoReadLock alock(this);
        if (m->pParent || !m->llChildren.empty())
            return reportAssertion("!m->pParent && m->llChildren.empty()", __FILE__, __LINE__,
                                   "Medium::createMediumLockList");
    }

    // Inaccessible media met with the flag are reported together, chained.
    ErrorPreserveScope errorScope;
    HRESULT hrcRecorded = S_OK;
    ComObjPtr<Medium> pMedium = this;
    bool fToBeParentUsed = false;
    while (pMedium)
    {
        util::AutoWriteLock alock(pMedium);
        if (pMedium->m->state == MediumState_Inaccessible)
        {
            MediumState enmState;
            HRESULT const hrc = pMedium->RefreshState(&enmState);
            if (FAILED(hrc))
                return hrc;
            if (enmState == MediumState_Inaccessible)
            {
                if (!fFailIfInaccessible)
                    return hrcRecorded;
                hrcRecorded = setError(E_FAIL, "%s", pMedium->m->strLastAccessError.c_str());
            }
        }
        mediumLockList.Prepend(pMedium, fMediumLockWrite && pMedium == this);
        ComObjPtr<Medium> pNext = pMedium->m->pParent;
        if (pNext.isNull() && pToBeParent && !fToBeParentUsed)
        {
            pNext = pToBeParent;
            fToBeParentUsed = true;
        }
        alock.release();
        pMedium = pNext;
    }
    return hrcRecorded;
}
