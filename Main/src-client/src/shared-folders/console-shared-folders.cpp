// Shared folders in the console: the machine's and the global sets as last fetched, the
// session's transient folders, and the mappings of the running VM kept in line with them
// (a transient folder wins over a machine folder of the same name, which wins over a global one).
// The VM's mappings live in the shared-folders service, reached through the integration device.
#include <client/console.h>
#include <client/console-events.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>

#include "shared-folder-string.h"

#include <hgsvc/svc-helpers.h>

#include <main/auto-caller.h>
#include <main/event-source.h>
#include <main/shared-folder.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <cstring>

namespace sharedfolders {

// The text goes through a temporary UTF-16 copy into a block that the returned pointer owns. For
// "data", cwc is 4, so u16Size becomes 10, u16Length 8 and the block 16 bytes.
StringBlock makeString(const char *pszText)
{
    PRTUTF16 pwsz = nullptr;
    if (RT_FAILURE(RTStrToUtf16Tag(pszText, &pwsz, "SharedFolderString")))
        return nullptr;
    // RTUtf16Len counts UTF-16 units, not characters, so a character outside the basic plane
    // counts as two. The largest count that passes is 32,766 (65,534 bytes with the terminator);
    // 32,767 gives 65,536 and is refused. The test runs before the cast below, which would
    // otherwise wrap the size.
    size_t const cwc = RTUtf16Len(pwsz);
    // The size field counts the terminator too and must stay below 0xFFFF.
    if (cwc * 2 + 2 >= 0xFFFF)
    {
        RTUtf16Free(pwsz);
        return nullptr;
    }
    uint16_t const cbSize = static_cast<uint16_t>(cwc * 2 + 2);
    // calloc supplies the zero terminator: the copy below moves cwc * 2 bytes and leaves the last
    // character untouched.
    StringBlock pString(static_cast<QUILSFSTRING *>(std::calloc(1, size_t(cbSize) + 6)));
    if (pString)
    {
        pString->u16Size = cbSize;
        pString->u16Length = static_cast<uint16_t>(cwc * 2);
        std::memcpy(pString->ach16, pwsz, cwc * 2);
    }
    // This is reached with or without a block, so the temporary copy is released in both cases;
    // the refusal above frees it separately.
    RTUtf16Free(pwsz);
    return pString;
}

} // namespace sharedfolders

namespace {

// The parameter is built from a raw pointer and takes no ownership. The callers hold the
// StringBlock in a local that lives until the host call has returned.
HGCMServiceParameter sfStringParm(QUILSFSTRING *pString)
{
    HGCMServiceParameter parm{};
    hgsvc::setPtr(parm, pString, sharedfolders::stringBlockSize(pString));
    return parm;
}

HGCMServiceParameter sfFlagParm(bool f)
{
    HGCMServiceParameter parm{};
    hgsvc::setU32(parm, f ? 1 : 0);
    return parm;
}

/** The states in which transient folders may be created and removed. */
bool sfStateAllows(MachineState enmState)
{
    // Running and Paused have a VM whose mappings may need changing; in the other three the folder
    // is just recorded in the console. Saved falls to the default, but both callers test for it
    // first to give a message of its own.
    switch (enmState)
    {
        case MachineState_PoweredOff:
        case MachineState_Teleported:
        case MachineState_Aborted:
        case MachineState_Running:
        case MachineState_Paused:
            return true;
        default:
            return false;
    }
}

} // namespace

bool Console::sharedFoldersOnline(bool fVMReferenced)
{
    // The null test has to precede the call on mpVMMDev. The caller passes whether it holds a
    // reference to the VM, and keeps that reference while it acts on the answer.
    return fVMReferenced && mpVMMDev && mpVMMDev->isShFlActive();
}

// This adds a mapping in the service and leaves the console's three folder sets alone; keeping
// them in step is up to the callers. They ask sharedFoldersOnline first, so the bare E_FAIL below
// is a guard against a call without a VM or an active service.
HRESULT Console::createSharedFolder(const com::Utf8Str &strName, const SharedFolderSpec &aData)
{
    if (strName.isEmpty())
        return reportAssertion("strName.isNotEmpty()", __FILE__, __LINE__, "Console::createSharedFolder");
    if (aData.m_strHostPath.isEmpty())
        return reportAssertion("aData.m_strHostPath.isNotEmpty()", __FILE__, __LINE__, "Console::createSharedFolder");
    if (!mpUserVM || !mpVMMDev || !mpVMMDev->isShFlActive())
        return E_FAIL;

    char szAbsHostPath[4100];
    // A path whose absolute form does not fit the buffer fails here as well and is reported as
    // invalid.
    int vrc = RTPathAbsEx(nullptr, aData.m_strHostPath.c_str(), szAbsHostPath, sizeof(szAbsHostPath));
    if (RT_FAILURE(vrc))
        return setError(E_INVALIDARG, "Invalid shared folder path: '%s' (%Rrc)", aData.m_strHostPath.c_str(), vrc);
    // Comparing the path with its own absolute form refuses more than plain relative paths:
    // "/srv/../data" resolves to "/data", differs from what was given and is turned down.
    if (RTPathCompare(aData.m_strHostPath.c_str(), szAbsHostPath) != 0)
        return setError(E_INVALIDARG, "Shared folder path '%s' is not absolute", aData.m_strHostPath.c_str());
    if (!RTPathExists(szAbsHostPath))
        return setError(E_INVALIDARG, "Shared folder path '%s' does not exist on the host",
                        aData.m_strHostPath.c_str());

    // The service gets the path as given, not its absolute form.
    sharedfolders::StringBlock const pHostPath = sharedfolders::makeString(aData.m_strHostPath.c_str());
    if (!pHostPath)
        return setError(E_INVALIDARG, "The host path is too long");
    sharedfolders::StringBlock const pName = sharedfolders::makeString(strName.c_str());
    if (!pName)
        return setError(E_INVALIDARG, "The name is too long");

    // The order is fixed by the service's add function: host path, name, writable, auto-mount. The
    // count of 4 in the call has to match the array.
    HGCMServiceParameter aParms[4] = {sfStringParm(pHostPath.get()), sfStringParm(pName.get()),
                                      sfFlagParm(aData.m_fWritable), sfFlagParm(aData.m_fAutoMount)};
    vrc = mpVMMDev->hgcmHostCall("QuilSharedFolders", QUIL_SF_HOST_FN_ADD_MAPPING, 4, aParms);
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Could not create a shared folder '%s' mapped to '%s' (%Rrc)", strName.c_str(),
                        aData.m_strHostPath.c_str(), vrc);
    return S_OK;
}

// Like createSharedFolder, this changes the service's mappings and no folder set. The name alone
// identifies the mapping, so a caller must know whether it belongs to a transient, machine or
// global folder before removing it.
HRESULT Console::removeSharedFolder(const com::Utf8Str &strName)
{
    if (strName.isEmpty())
        return reportAssertion("strName.isNotEmpty()", __FILE__, __LINE__, "Console::removeSharedFolder");
    if (!mpUserVM || !mpVMMDev || !mpVMMDev->isShFlActive())
        return E_FAIL;
    sharedfolders::StringBlock const pName = sharedfolders::makeString(strName.c_str());
    if (!pName)
        return setError(E_INVALIDARG, "The name is too long");
    HGCMServiceParameter parm = sfStringParm(pName.get());
    int const vrc = mpVMMDev->hgcmHostCall("QuilSharedFolders", QUIL_SF_HOST_FN_REMOVE_MAPPING, 1, &parm);
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Could not remove the shared folder '%s' (%Rrc)", strName.c_str(), vrc);
    return S_OK;
}

HRESULT Console::fetchSharedFolders(bool aGlobal)
{
    // The write lock is demanded because the machine set is rebuilt in place; while the console is
    // still initializing, the call is accepted without it.
    if (getObjectState() != InInit && !lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;

    // Both guards are quiet, since having no VM is a normal case here: the set is still fetched,
    // and no mapping is touched. They stay in scope to the end, covering every call into the
    // service below.
    SafeVMPointerQuiet ptrVM(this);
    AutoVMUser autoVMUser(this, true /*fQuiet*/);
    bool const fOnline = sharedFoldersOnline(ptrVM.isOk() && autoVMUser.isOk());
    if (aGlobal)
        return S_OK; // nothing fills the global set

    // The old set serves as the baseline for the comparison with the VM's mappings. Offline it
    // stays empty, so the last loop has nothing to do.
    std::map<com::Utf8Str, SharedFolderSpec> oldFolders;
    if (fOnline)
        oldFolders = mMachineFolderData;
    mMachineFolderData.clear();

    HRESULT hrc = S_OK;
    // Each failure from here on leaves through this lambda. It raises a runtime error in the VM if
    // there is one and hands the code back unchanged.
    auto fnAbort = [&](HRESULT hrcFailed) {
        if (fOnline)
            vmRuntimeErrorCallbackF(ptrVM.vm(), this, 0, "BrokenSharedFolder", "Broken shared folder!");
        return hrcFailed;
    };

    com::SafeIfaceArray<ISharedFolder> aFolders;
    hrc = mSessionMachine->get_SharedFolders(aFolders.outParam());
    if (FAILED(hrc))
        return fnAbort(hrc);
    for (size_t i = 0; i < aFolders.size(); i++)
    {
        ISharedFolder *pFolder = aFolders[i];
        com::Bstr bstrName, bstrHostPath;
        BOOL fWritable = FALSE, fAutoMount = FALSE;
        hrc = pFolder->get_Name(bstrName.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pFolder->get_HostPath(bstrHostPath.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pFolder->get_Writable(&fWritable);
        if (SUCCEEDED(hrc))
            hrc = pFolder->get_AutoMount(&fAutoMount);
        if (FAILED(hrc))
            return fnAbort(hrc);
        com::Utf8Str const strName(bstrName);
        SharedFolderSpec const spec{com::Utf8Str(bstrHostPath), fWritable != FALSE, fAutoMount != FALSE};
        mMachineFolderData.emplace(strName, spec); // a name already present keeps its first entry
        if (!fOnline)
            continue;

        // A new folder or a new host path reaches the VM unless a transient folder hides it;
        // a change of the flags alone does not.
        auto const itOld = oldFolders.find(strName);
        bool const fInOld = itOld != oldFolders.end();
        // With an old set {docs: /a} and a fetched docs at /b, fInOld is true and the paths
        // differ, so docs is removed and created anew. If docs is unchanged, or a transient docs
        // exists, the service is not called.
        if ((!fInOld || itOld->second.m_strHostPath != spec.m_strHostPath) && !mConsoleFolders.count(strName))
        {
            // A mapping of this name can be in place from the former machine folder or from a
            // global one, and it has to go before the new one is added. A name found in neither
            // set goes straight to the creation.
            if (fInOld || mGlobalFolderData.count(strName))
            {
                hrc = removeSharedFolder(strName);
                if (FAILED(hrc))
                    return fnAbort(hrc);
            }
            hrc = createSharedFolder(strName, spec);
            if (FAILED(hrc))
                return fnAbort(hrc);
        }
        // Names still present are struck off even if nothing was sent to the VM, so that the
        // leftovers are exactly the vanished ones. With old {a, b} and fetched {b, c}, b is struck
        // off, c is created and a remains for the loop below.
        if (fInOld)
            oldFolders.erase(itOld);
    }

    // Folders the machine no longer has: a global folder of that name shows through again.
    for (auto const &rEntry : oldFolders)
    {
        com::Utf8Str const &strName = rEntry.first;
        // The mapping under this name is the transient folder's, so removing it here would take
        // away a folder that still exists.
        if (mConsoleFolders.count(strName))
            continue;
        hrc = removeSharedFolder(strName);
        if (FAILED(hrc))
            return fnAbort(hrc);
        auto const itGlobal = mGlobalFolderData.find(strName);
        if (itGlobal != mGlobalFolderData.end())
        {
            hrc = createSharedFolder(strName, itGlobal->second);
            if (FAILED(hrc))
                return fnAbort(hrc);
        }
    }
    return hrc;
}

// The search covers the transient folders alone; findOtherSharedFolder handles the machine and
// global ones. aSetError decides whether error information is set, while the returned code is the
// same either way.
HRESULT Console::findSharedFolder(const com::Utf8Str &strName, ComObjPtr<SharedFolder> &aSharedFolder, bool aSetError)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    auto const it = mConsoleFolders.find(strName);
    if (it != mConsoleFolders.end())
    {
        aSharedFolder = it->second;
        return S_OK;
    }
    if (aSetError)
        return setError(QUIL_E_FILE_ERROR, "Could not find a shared folder named '%s'.", strName.c_str());
    return QUIL_E_FILE_ERROR;
}

bool Console::findOtherSharedFolder(const com::Utf8Str &strName, SharedFolderSpec &aData)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return false;
    // The order of the two sets is the precedence: a name in both yields the machine's entry. When
    // the result is false, aData is left as it was.
    for (auto const *pSet : {&mMachineFolderData, &mGlobalFolderData})
    {
        auto const it = pSet->find(strName);
        if (it != pSet->end())
        {
            aData = it->second;
            return true;
        }
    }
    return false;
}

HRESULT Console::CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount)
{
    if (!aName || !*aName)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aName");
    if (!aHostPath || !*aHostPath)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aHostPath");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str const strName(aName);
    com::Utf8Str const strHostPath(aHostPath);
    // The lock is held to the end, so no other thread can add the same name between the duplicate
    // check and the insertion. findOtherSharedFolder also requires it.
    util::AutoWriteLock alock(this);

    if (mMachineState == MachineState_Saved)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot create a transient shared folder on the machine in the saved state");
    if (!sfStateAllows(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot create a transient shared folder on the machine while it is changing the state "
                        "(machine state: %s)",
                        machineStateToString(mMachineState));
    // Only a transient folder counts as a duplicate. A machine or global folder of the same name
    // is allowed and becomes hidden.
    if (mConsoleFolders.count(strName))
        return setError(QUIL_E_FILE_ERROR, "Shared folder named '%s' already exists", strName.c_str());

    ComObjPtr<SharedFolder> pFolder;
    HRESULT hrc = pFolder.createObject();
    if (SUCCEEDED(hrc))
        hrc = pFolder->init(this, strName, strHostPath, aWritable != FALSE, aAutoMount != FALSE, true /*aFailOnError*/);
    if (FAILED(hrc))
        return hrc;

    // A running VM: the transient folder replaces a machine or global mapping of that name.
    SafeVMPointerQuiet ptrVM(this);
    if (sharedFoldersOnline(ptrVM.isOk()))
    {
        SharedFolderSpec other;
        if (findOtherSharedFolder(strName, other))
        {
            hrc = removeSharedFolder(strName);
            if (FAILED(hrc))
                return hrc;
        }
        hrc = createSharedFolder(strName, SharedFolderSpec{strHostPath, aWritable != FALSE, aAutoMount != FALSE});
        if (FAILED(hrc))
            return hrc;
    }

    // The folder is recorded after the VM has accepted the mapping, so a failure above returns
    // with the transient set unchanged and no event sent. Without a VM this entry is the whole
    // effect.
    mConsoleFolders[strName] = pFolder;
    emitSharedFolderChanged(mEventSource, Scope_Session);
    return S_OK;
}

HRESULT Console::RemoveSharedFolder(BSTR aName)
{
    if (!aName || !*aName)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aName");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str const strName(aName);
    util::AutoWriteLock alock(this);

    if (mMachineState == MachineState_Saved)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot remove a transient shared folder from the machine in the saved state");
    if (!sfStateAllows(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot remove a transient shared folder from the machine while it is changing the state "
                        "(machine state: %s)",
                        machineStateToString(mMachineState));

    ComObjPtr<SharedFolder> pFolder;
    // The name of a machine or global folder ends here with the not-found error, since those
    // cannot be removed through this method.
    HRESULT hrc = findSharedFolder(strName, pFolder, true /*aSetError*/);
    if (FAILED(hrc))
        return hrc;

    // A running VM: the machine or global folder of that name shows through again.
    SafeVMPointerQuiet ptrVM(this);
    if (sharedFoldersOnline(ptrVM.isOk()))
    {
        // If the service refuses, the method returns with the folder still in the transient set,
        // matching the mapping that remains.
        hrc = removeSharedFolder(strName);
        if (FAILED(hrc))
            return hrc;
        SharedFolderSpec other;
        // The transient entry is still in its set at this point, which does not matter because
        // this lookup ignores that set. A failed re-creation does not return early: the transient
        // mapping is already gone, so the entry is erased and the event sent, and the failure is
        // returned at the end.
        if (findOtherSharedFolder(strName, other))
            hrc = createSharedFolder(strName, other);
    }

    mConsoleFolders.erase(strName);
    emitSharedFolderChanged(mEventSource, Scope_Session);
    return hrc;
}
