// ProgressOperationList: the progress objects of the operations running in the server, by
// id. The root object embeds it: a progress object registers when it is initialised and
// leaves when it completes; clients list the running ones.
#pragma once

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/lock-handle.h>

#include <QuilAPI.h>

#include <map>
#include <vector>

class ProgressOperationList
{
public:
    ProgressOperationList();

    /**
     * Keeps the object under the id it reports (the null id when that is empty or no UUID);
     * an id already listed keeps its first object. E_INVALIDARG for null, or the failure of
     * reading the id.
     */
    HRESULT addProgress(IProgress *aProgress);
    /** Lets the object of that id go; S_OK also when there is none. */
    HRESULT removeProgress(const com::Guid &aId);
    /** The listed objects in id order. */
    std::vector<ComPtr<IProgress>> list() const;
    /** Lets every object go, when the root object uninitialises. */
    void clear();

private:
    mutable util::RWLockHandle mLock;
    std::map<com::Guid, ComPtr<IProgress>> mMap;
};
