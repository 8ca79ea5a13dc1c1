// The machine's snapshot getters, FindSnapshot and the lookups by id and by name.
#include "machine-data.h"


#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/result-codes.h>

namespace {

constexpr const char kNoSnapshots[] = "This machine does not have any snapshots";

} // namespace

HRESULT Machine::get_CurrentSnapshot(ISnapshot **aCurrentSnapshot)
{
    return answerGetter<AutoCaller>(this, aCurrentSnapshot, "aCurrentSnapshot", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aCurrentSnapshot = nullptr;
        return mData->mCurrentSnapshot ? mData->mCurrentSnapshot.queryInterfaceTo(aCurrentSnapshot) : S_OK;
    });
}

HRESULT Machine::get_SnapshotCount(ULONG *aSnapshotCount)
{
    return answerGetter<AutoCaller>(this, aSnapshotCount, "aSnapshotCount", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aSnapshotCount = mData->mFirstSnapshot ? mData->mFirstSnapshot->descendantCount() + 1 : 0;
        return S_OK;
    });
}

HRESULT Machine::get_CurrentStateModified(BOOL *aCurrentStateModified)
{
    // The current state of a machine without snapshots is never reported modified.
    return answerGetter<AutoCaller>(this, aCurrentStateModified, "aCurrentStateModified", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aCurrentStateModified = mData->mFirstSnapshot && mData->mCurrentStateModified ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Machine::FindSnapshot(BSTR aNameOrId, ISnapshot **aSnapshot)
{
    return answerGetter<AutoCaller>(this, aSnapshot, "aSnapshot", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aSnapshot = nullptr;
        com::Utf8Str const strNameOrId(aNameOrId);
        ComObjPtr<Snapshot> pSnapshot;
        HRESULT hrc;
        com::Guid const uuid(strNameOrId.c_str());
        // An empty text asks for the root snapshot (the null id).
        if (strNameOrId.isEmpty() || uuid.isNotEmpty())
            hrc = lookupSnapshotById(uuid, pSnapshot, true /*fSetError*/);
        else
            hrc = lookupSnapshotByName(strNameOrId, pSnapshot, true /*fSetError*/);
        if (pSnapshot)
            pSnapshot.queryInterfaceTo(aSnapshot);
        return hrc;
    });
}

HRESULT Machine::lookupSnapshotById(const com::Guid &aId, ComObjPtr<Snapshot> &aSnapshot, bool fSetError)
{
    util::AutoReadLock alock(this);
    aSnapshot.setNull();
    if (!mData->mFirstSnapshot)
        return fSetError ? setError(E_FAIL, "%s", kNoSnapshots) : E_FAIL;
    aSnapshot = aId.isEmpty() ? mData->mFirstSnapshot : mData->mFirstSnapshot->findById(aId);
    if (!aSnapshot)
        return fSetError ? setError(E_FAIL, "Could not find a snapshot with UUID {%s}", aId.toString().c_str()) : E_FAIL;
    return S_OK;
}

HRESULT Machine::lookupSnapshotByName(const com::Utf8Str &aName, ComObjPtr<Snapshot> &aSnapshot, bool fSetError)
{
    aSnapshot.setNull();
    if (aName.isEmpty())
        return E_INVALIDARG;
    util::AutoReadLock alock(this);
    if (!mData->mFirstSnapshot)
        return fSetError ? setError(QUIL_E_OBJECT_NOT_FOUND, "%s", kNoSnapshots) : QUIL_E_OBJECT_NOT_FOUND;
    aSnapshot = mData->mFirstSnapshot->findByName(aName);
    if (!aSnapshot)
        return fSetError ? setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a snapshot named '%s'", aName.c_str())
                         : QUIL_E_OBJECT_NOT_FOUND;
    return S_OK;
}
