// ProgressOperationList.
//
// Objects are released after the lock is given back: the last reference to a completed
// progress object may go here, and its uninit must not run under the registry's lock.
#include <server/root/progress-operation-list.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

ProgressOperationList::ProgressOperationList() : mLock(LockingClass::ProgressList)
{
}

HRESULT ProgressOperationList::addProgress(IProgress *aProgress)
{
    if (!aProgress)
        return E_INVALIDARG;
    com::Bstr bstrId;
    HRESULT const hrc = aProgress->get_Id(bstrId.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Guid const id(bstrId); // the null UUID for an empty or unreadable text
    util::AutoWriteLock alock(mLock);
    mMap.try_emplace(id, aProgress);
    return S_OK;
}

HRESULT ProgressOperationList::removeProgress(const com::Guid &aId)
{
    ComPtr<IProgress> pRemoved;
    {
        util::AutoWriteLock alock(mLock);
        auto it = mMap.find(aId);
        if (it == mMap.end())
            return S_OK;
        pRemoved = std::move(it->second);
        mMap.erase(it);
    }
    return S_OK;
}

std::vector<ComPtr<IProgress>> ProgressOperationList::list() const
{
    util::AutoReadLock alock(mLock);
    std::vector<ComPtr<IProgress>> aList;
    aList.reserve(mMap.size());
    for (auto const &[id, pProgress] : mMap)
        aList.push_back(pProgress);
    return aList;
}

void ProgressOperationList::clear()
{
    std::map<com::Guid, ComPtr<IProgress>> map;
    {
        util::AutoWriteLock alock(mLock);
        map.swap(mMap);
    }
}
