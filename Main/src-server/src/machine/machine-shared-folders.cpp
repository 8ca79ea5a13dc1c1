// The machine's shared folders: the list, the lookup by name and removal (creation lives with
// the attributes).
#include "machine-data.h"


#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

HRESULT Machine::get_SharedFolders(SAFEARRAY **aSharedFolders)
{
    if (!aSharedFolders)
        return outPointerCheck(aSharedFolders, "aSharedFolders");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeIfaceArray<ISharedFolder> aList(mHWData->mSharedFolders);
    aList.detachTo(aSharedFolders);
    return S_OK;
}

HRESULT Machine::lookupSharedFolder(const com::Utf8Str &aName, ComObjPtr<SharedFolder> &aFolder, bool fSetError)
{
    for (const ComObjPtr<SharedFolder> &pFolder : mHWData->mSharedFolders)
        if (pFolder->getName() == aName) // names count case
        {
            aFolder = pFolder;
            return S_OK;
        }
    if (fSetError)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a shared folder named '%s'", aName.c_str());
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT Machine::RemoveSharedFolder(BSTR aName)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        hrc = checkStateDependency(MutableStateDep);
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<SharedFolder> pFolder;
        hrc = lookupSharedFolder(com::Utf8Str(aName), pFolder, true /*fSetError*/);
        if (FAILED(hrc))
            return hrc;
        setModified(hardware::Modified_SharedFolders);
        mHWData.backup();
        mHWData->mSharedFolders.remove(pFolder);
    }
    // The client calls back into the machine: the hook runs without the lock.
    onSharedFolderChange();
    return S_OK;
}
