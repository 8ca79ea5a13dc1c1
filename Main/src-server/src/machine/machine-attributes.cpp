// Machine: the IMachine attributes of its user settings and memory size, the settings-modified
// query, the snapshot folder and shared folder creation.
//
// Linux notes:
// - Name, Description and SnapshotFolder refuse text a settings file cannot carry (ill-formed
//   UTF-16 such as a lone surrogate, control characters other than tab, line feed and carriage
//   return, U+FFFE/U+FFFF): such text would make the file unreadable at the next start.
#include "machine-data.h"

#include <server/machine/machine-file-name.h>
#include <server/root/guest-os-type.h>
#include <server/root/quillstone.h>

#include "machine-setting.h"
#include "root/settings-text.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/uuid.h>

namespace {

constexpr ULONG kMinGuestRAM = 4;
constexpr ULONG kMaxGuestRAM = 0x200000;

} // namespace

HRESULT Machine::get_Name(BSTR *aName)
{
    return answerGetter<AutoCaller>(this, aName, "aName", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        mUserData->s.strName.cloneTo(aName);
        return S_OK;
    });
}

HRESULT Machine::put_Name(BSTR aName)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aName), "aName", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str strWhy;
    com::Utf8Str const strName = machineNameFrom(com::Utf8Str(aName), strWhy);
    if (strName.isEmpty())
        return setError(E_INVALIDARG, "%s", strWhy.c_str());
    RTUUIDVALUE uuid;
    if (RT_SUCCESS(RTUuidFromStr(&uuid, strName.c_str())) && !RTUuidIsNull(&uuid))
        return setError(E_INVALIDARG, "A machine cannot have a UUID as its name");
    util::AutoWriteLock alock(this);
    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mUserData.backup();
    mUserData->s.strName = strName;
    return S_OK;
}

HRESULT Machine::get_Description(BSTR *aDescription)
{
    return answerText(this, aDescription, "aDescription", [&] { return mUserData->s.strDescription; });
}

HRESULT Machine::put_Description(BSTR aDescription)
{
    HRESULT hrc = argumentConditionCheck(isSettingsText(aDescription), "aDescription", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    return changeSetting(this, MutableStateDep, [&] {
        mUserData.backup();
        mUserData->s.strDescription = com::Utf8Str(aDescription);
    });
}

HRESULT Machine::get_OSTypeId(BSTR *aOSTypeId)
{
    return answerText(this, aOSTypeId, "aOSTypeId", [&] { return mUserData->s.strOsType; });
}

HRESULT Machine::put_OSTypeId(BSTR aOSTypeId)
{
    HRESULT hrc = argumentNotEmptyCheck(aOSTypeId, "aOSTypeId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IGuestOSType> pType;
    hrc = mParent->GetGuestOSType(aOSTypeId, pType.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Bstr bstrId;
    hrc = pType->get_Id(bstrId.asOutParam());
    if (FAILED(hrc))
        return hrc;
    util::AutoWriteLock alock(this);
    hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mUserData.backup();
    mUserData->s.strOsType = com::Utf8Str(bstrId);
    return S_OK;
}

HRESULT Machine::get_MemorySize(ULONG *aMemorySize)
{
    return answerPlain(this, aMemorySize, [&] { return mHWData->mMemorySize; });
}

HRESULT Machine::put_MemorySize(ULONG aMemorySize)
{
    if (aMemorySize < kMinGuestRAM || aMemorySize > kMaxGuestRAM)
        return setError(E_INVALIDARG, "Invalid RAM size: %lu MB (must be in range [%lu, %lu] MB)", aMemorySize,
                        kMinGuestRAM, kMaxGuestRAM);
    return changeSetting(this, MutableStateDep, [&] {
        mHWData.backup();
        mHWData->mMemorySize = aMemorySize;
    });
}

HRESULT Machine::get_SnapshotFolder(BSTR *aSnapshotFolder)
{
    return answerGetter<AutoCaller>(this, aSnapshotFolder, "aSnapshotFolder", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        com::Utf8Str strFull;
        calculateFullPath(mUserData->s.strSnapshotFolder, strFull);
        strFull.cloneTo(aSnapshotFolder);
        return S_OK;
    });
}

HRESULT Machine::put_SnapshotFolder(BSTR aSnapshotFolder)
{
    HRESULT const hrc = argumentConditionCheck(isSettingsText(aSnapshotFolder), "aSnapshotFolder", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return setSnapshotFolder(com::Utf8Str(aSnapshotFolder));
}

HRESULT Machine::setSnapshotFolder(const com::Utf8Str &strFolder)
{
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strGiven = strFolder.isEmpty() ? com::Utf8Str("Snapshots") : strFolder;
    com::Utf8Str strFull;
    int const vrc = calculateFullPath(strGiven, strFull);
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Invalid snapshot folder '%s' (%Rrc)", strFolder.c_str(), vrc);
    // The folder it is already: nothing changes (a settings page sets every field it shows).
    com::Utf8Str strCurrent;
    calculateFullPath(mUserData->s.strSnapshotFolder, strCurrent);
    if (strFull == strCurrent)
        return S_OK;
    // The snapshots' saved states and images live in the folder.
    if (mData->mCurrentSnapshot)
        return setError(E_FAIL, "The snapshot folder of a machine with snapshots cannot be changed (please delete all snapshots first)");
    setModified(hardware::Modified_MachineData);
    mUserData.backup();
    calculateRelativePath(strFull, mUserData->s.strSnapshotFolder);
    return S_OK;
}

HRESULT Machine::get_SettingsModified(BOOL *aModified)
{
    return answerGetter<AutoCaller>(this, aModified, "aModified", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        HRESULT const hrc = checkStateDependency(MutableStateDep);
        if (FAILED(hrc))
            return hrc;
        *aModified = mData->flModifications || !mData->pMachineConfigFile->fileExists() ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Machine::CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentNotEmptyCheck(aHostPath, "aHostPath");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aName), "aName", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aHostPath), "aHostPath", kSettingsText);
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
        com::Utf8Str const strName(aName);
        for (const ComObjPtr<SharedFolder> &pFolder : mHWData->mSharedFolders)
            if (pFolder->getName() == strName)
                return setError(QUIL_E_OBJECT_IN_USE, "Shared folder named '%s' already exists", strName.c_str());
        ComObjPtr<SharedFolder> pFolder;
        pFolder.createObject();
        hrc = pFolder->init(this, strName, com::Utf8Str(aHostPath), aWritable != FALSE, aAutoMount != FALSE,
                            true /*fFailOnError*/);
        if (FAILED(hrc))
            return hrc;
        setModified(hardware::Modified_SharedFolders);
        mHWData.backup();
        mHWData->mSharedFolders.push_back(pFolder);
    }
    onSharedFolderChange();
    return S_OK;
}
