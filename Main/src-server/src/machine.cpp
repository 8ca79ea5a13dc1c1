// Machine: how a machine object is made, registered, saved and torn down.
//
// Linux notes:
// - A settings file that another process holds open is simply an existing file: there is no
//   sharing violation to tell apart.
// - The settings file of a machine built from a record is "<machine folder>/<name>/<name>.quil",
//   with '/' as the separator.
#include <server/machine.h>

#include <server/guest-os-type.h>
#include <server/quillstone.h>

#include "api-getter.h"
#include "machine-session.h"

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/quillstone-error-info.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>
#include <rt/time.h>
#include <rt/uuid.h>

namespace {

// Builds a machine from arguments, from a settings file or from a config record, and keeps its
// identity, user data and state behind mData and mUserData. Every init goes through initImpl,
// which makes the records the other methods dereference; the two that start from existing settings
// then run loadMachineDataFromSettings. Saving copies the live data into the config record and
// writes that to the full path. Methods that take no lock themselves, such as saveSettings and
// storeMachineState, count on the caller's write lock.
constexpr uint32_t kDefaultMemorySizeMB = 128;

} // namespace

struct Machine::Data
{
    com::Guid mUuid;
    bool mRegistered = false;
    // The path as it was given, which also goes into the registry entry; file access uses the
    // resolved m_strConfigFileFull instead.
    com::Utf8Str m_strConfigFile;
    com::Utf8Str m_strConfigFileFull;
    // Null after a registered machine failed to load, so code that can run in that state tests it
    // first.
    std::unique_ptr<settings::MachineConfigFile> pMachineConfigFile;
    // Nonzero while changes wait to be saved; loading and a successful saveSettings set it back to
    // 0.
    uint32_t flModifications = 0;
    bool mAccessible = false;
    // Filled only when registeredInit fails to load the settings; get_AccessError hands it out.
    com::ErrorInfo mAccessError;
    MachineState mMachineState = MachineState_PoweredOff;
    RTTIMEVALUE mLastStateChange{0};
    bool mCurrentStateModified = true;
};

Machine::Machine() = default;
Machine::~Machine() = default;

// The common first step of the three inits. Once the arguments pass, mData and mSession exist even
// if the path then proves invalid, so uninit has records to tear down.
HRESULT Machine::initImpl(Quillstone *aParent, const com::Utf8Str &strConfigFile)
{
    if (!aParent || strConfigFile.isEmpty())
        return E_INVALIDARG;
    mParent = aParent;
    // The counted reference beside mParent. holdParentReference can give it up while mParent stays
    // set for calls.
    mParentRef = aParent;
    mData = std::make_shared<Data>();
    mSession = std::make_shared<MachineSession>();
    RTTimeNow(&mData->mLastStateChange);
    mData->m_strConfigFile = strConfigFile;
    int const vrc = mParent->calculateFullPath(strConfigFile, mData->m_strConfigFileFull);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Invalid machine settings file name '%s' (%Rrc)", strConfigFile.c_str(),
                        vrc);
    return S_OK;
}

// Creates no file: it makes sure that none is at the full path, and S_OK means the path is free.
// An existing file is an error unless fForceOverwrite allows deleting it. The new file is written
// later by saveSettings.
HRESULT Machine::tryCreateMachineConfigFile(bool fForceOverwrite)
{
    char const *pszFull = mData->m_strConfigFileFull.c_str();
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int vrc = RTFileOpen(&hFile, pszFull, RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    // Opening serves only as an existence test, so the handle is closed before the delete below. A
    // missing folder counts as free too, because saveSettings calls ensureFilePathExists before it
    // writes.
    if (RT_SUCCESS(vrc))
        RTFileClose(hFile);
    else if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
        return S_OK;
    else
        return setError(QUIL_E_FILE_ERROR, "Invalid machine settings file name '%s' (%Rrc)", pszFull, vrc);

    if (!fForceOverwrite)
        return setError(QUIL_E_FILE_ERROR, "Machine settings file '%s' already exists", pszFull);
    vrc = RTFileDelete(pszFull);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not delete the existing settings file '%s' (%Rrc)", pszFull, vrc);
    return S_OK;
}

// True when the settings file is named like its folder: "/vms/win/win.quil" compares "win" with
// "win" and matches, "/vms/other.quil" compares "vms" with "other" and does not. aSettingsDir may
// be null and is filled whatever the answer.
bool Machine::isInOwnDir(com::Utf8Str *aSettingsDir) const
{
    com::Utf8Str strDir(mData->m_strConfigFileFull);
    strDir.stripFilename();
    if (aSettingsDir)
        *aSettingsDir = strDir;
    com::Utf8Str strFolderName(RTPathFilename(strDir.c_str()) ? RTPathFilename(strDir.c_str()) : "");
    com::Utf8Str strFileName(RTPathFilename(mData->m_strConfigFileFull.c_str())
                                 ? RTPathFilename(mData->m_strConfigFileFull.c_str())
                                 : "");
    // Only the file name loses its extension; a dot in the folder name stays, so "a.b/a.b.quil"
    // still matches.
    strFileName.stripExt();
    return strFolderName.isNotEmpty() && strFileName.isNotEmpty() && strFolderName == strFileName;
}

// Makes a new machine in memory only. With no file yet and no modification flag, the first write
// comes from prepareRegister or SaveSettings.
HRESULT Machine::init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Utf8Str &strName,
                      GuestOSType *aOsType, const com::Guid &aId, bool fForceOverwrite)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    HRESULT hrc = initImpl(aParent, strConfigFile);
    if (SUCCEEDED(hrc))
        hrc = tryCreateMachineConfigFile(fForceOverwrite);
    if (FAILED(hrc))
        return hrc;
    mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(nullptr);
    // Until the machine keeps its own hardware, a new one is saved with the default memory size.
    mData->pMachineConfigFile->hardwareMachine.ulMemorySizeMB = kDefaultMemorySizeMB;
    mUserData = std::make_shared<settings::MachineUserData>();
    // The fallback comes first and a given aOsType replaces it below, so a null aOsType leaves the
    // unknown type's id.
    if (GuestOSType *pUnknown = mParent->getUnknownOSType())
        mUserData->strOsType = pUnknown->id();
    mData->mAccessible = true;
    mData->mUuid = aId;
    mUserData->strName = strName;
    // Compares the folder with the file name, not with strName, and needs the full path that
    // initImpl resolved.
    mUserData->fNameSync = isInOwnDir();
    if (aOsType)
        mUserData->strOsType = aOsType->id();
    autoInitScope.markSucceeded();
    return S_OK;
}

// Opens an existing settings file. With aId the machine comes from the registry and may turn out
// unreadable without failing; without aId any load error fails the init.
HRESULT Machine::init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Guid *aId)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    HRESULT hrc = initImpl(aParent, strConfigFile);
    if (FAILED(hrc))
        return hrc;

    if (aId)
    {
        // Set before registeredInit, which refuses an empty UUID and checks this one against the
        // file's.
        mData->mUuid = *aId;
        mData->mRegistered = true;
        hrc = registeredInit();
    }
    else
    {
        // The steps inside report errors by exception, setError's code included; the handlers turn
        // them all into hrc.
        try
        {
            mUserData = std::make_shared<settings::MachineUserData>();
            mData->mAccessible = true;
            mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(&mData->m_strConfigFileFull);
            // Finding a machine is the failure here. Inaccessible ones count as well, so their
            // UUID cannot be taken twice, and not finding one is normal and sets no error.
            if (SUCCEEDED(mParent->findMachine(mData->pMachineConfigFile->uuid, true /*permitInaccessible*/,
                                               false /*setError*/, nullptr)))
                throw setError(E_FAIL, "Trying to open a VM config '%s' which has the same UUID as an existing virtual machine",
                               mData->m_strConfigFile.c_str());
            // Stored only after the duplicate check. Until then the UUID is empty and uninit
            // leaves media alone, so a refused duplicate does not unregister those of the machine
            // that owns the UUID.
            mData->mUuid = mData->pMachineConfigFile->uuid;
            hrc = loadMachineDataFromSettings(*mData->pMachineConfigFile);
        }
        catch (HRESULT hrcThrown)
        {
            hrc = hrcThrown;
        }
        catch (...)
        {
            hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::init");
        }
    }
    if (FAILED(hrc))
        return hrc;
    // registeredInit returns S_OK for unreadable settings too, so mAccessible and not hrc picks
    // the state. A limited machine still answers getters built on AutoLimitedCaller, such as
    // get_AccessError.
    if (mData->mAccessible)
        autoInitScope.markSucceeded();
    else
    {
        autoInitScope.markLimited();
        mParent->unregisterMachineMedia(mData->mUuid);
    }
    return hrc;
}

// Builds a new, unregistered machine from a record that stays the caller's. Folder "/vms" and name
// "win" give "/vms/win/win.quil", and an existing file there is never overwritten.
HRESULT Machine::init(Quillstone *aParent, const com::Utf8Str &strName, const settings::MachineConfigFile &rConfig)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    if (!aParent)
        return E_INVALIDARG;
    com::Utf8Str strFolder;
    aParent->getDefaultMachineFolder(strFolder);
    com::Utf8StrFmt const strConfigFile("%s%c%s%c%s.quil", strFolder.c_str(), '/', strName.c_str(), '/',
                                        strName.c_str());
    HRESULT hrc = initImpl(aParent, strConfigFile);
    if (SUCCEEDED(hrc))
        hrc = tryCreateMachineConfigFile(false);
    if (FAILED(hrc))
        return hrc;
    mUserData = std::make_shared<settings::MachineUserData>();
    mData->mAccessible = true;
    // An empty record of its own, which must exist before loading: loadMachineDataFromSettings
    // copies the hardware, storage and extra data into it.
    mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(nullptr);
    RTUUIDVALUE uuidNew;
    RTUuidCreate(&uuidNew);
    // A fresh UUID, not the record's, so the same record can be used for several machines. It must
    // be set before loading, which passes it to initMedia.
    mData->mUuid = com::Guid(uuidNew);
    hrc = loadMachineDataFromSettings(rConfig);
    // Has to follow the load, which replaces the whole of mUserData and with it any name set
    // earlier.
    mUserData->strName = strName;
    if (FAILED(hrc))
        return hrc;
    autoInitScope.markSucceeded();
    return hrc;
}

// Loads the settings of a machine the registry names. Needs a UUID and a machine not yet
// accessible; a load failure is recorded and still returns S_OK, so callers must look at
// mAccessible.
HRESULT Machine::registeredInit()
{
    if (mData->mUuid.isEmpty() || mData->mAccessible)
        return E_FAIL;
    mUserData = std::make_shared<settings::MachineUserData>();
    HRESULT hrc = S_OK;
    // Loading runs as for an unregistered machine; the mark comes back at the end.
    mData->mRegistered = false;
    try
    {
        mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(&mData->m_strConfigFileFull);
        // The registry and the file must agree on the UUID; otherwise the machine counts as
        // unreadable.
        if (mData->pMachineConfigFile->uuid != mData->mUuid)
            throw setError(E_FAIL, "Machine UUID {%RTuuid} in '%s' doesn't match its UUID {%s} in the registry file '%s'",
                           &mData->pMachineConfigFile->uuid.raw(), mData->m_strConfigFileFull.c_str(),
                           mData->mUuid.toString().c_str(), mParent->settingsFilePath().c_str());
        hrc = loadMachineDataFromSettings(*mData->pMachineConfigFile);
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (...)
    {
        hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::registeredInit");
    }
    mData->mRegistered = true;
    if (SUCCEEDED(hrc))
    {
        mData->mAccessible = true;
        return hrc;
    }
    // An unreadable machine stays registered; what went wrong is kept for AccessError.
    mData->mAccessError.initFromCurrentThread();
    // Drops the half-loaded records. From here getName and getStateFilePathNoLock find null
    // pointers and answer with an empty text.
    mData->pMachineConfigFile.reset();
    mParent->unregisterMachineMedia(mData->mUuid);
    mUserData.reset();
    return S_OK;
}

// Takes over rConfig, which is either the machine's own record or a foreign one. mUserData and
// pMachineConfigFile must exist already. A failure part way leaves what was copied so far, so
// callers must give up the load.
HRESULT Machine::loadMachineDataFromSettings(const settings::MachineConfigFile &rConfig)
{
    *mUserData = rConfig.userData;
    ComPtr<IGuestOSType> pType;
    // Only the result code matters: settings whose guest type cannot be found fail to load.
    HRESULT hrc = mParent->GetGuestOSType(com::Bstr(mUserData->strOsType).raw(), pType.asOutParam());
    if (FAILED(hrc))
        return hrc;
    mData->mCurrentStateModified = rConfig.fCurrentStateModified;
    // Compares addresses, not contents. The own record already holds this data, so only a foreign
    // one is copied.
    if (&rConfig != mData->pMachineConfigFile.get())
    {
        // The hardware, storage and extra data stay records until the machine keeps them itself.
        mData->pMachineConfigFile->hardwareMachine = rConfig.hardwareMachine;
        mData->pMachineConfigFile->storageMachine = rConfig.storageMachine;
        mData->pMachineConfigFile->mapExtraDataItems = rConfig.mapExtraDataItems;
    }
    if (rConfig.supportsMachineMediaRegistry())
    {
        // The same folder saveSettings hands to saveMediaRegistry, so loading and saving work from
        // one base.
        com::Utf8Str strFolder(mData->m_strConfigFileFull);
        strFolder.stripFilename();
        hrc = mParent->initMedia(mData->mUuid, rConfig.mediaRegistry, strFolder);
        if (FAILED(hrc))
            return hrc;
    }
    // An abort wins over a saved state: with fAborted set and a state file named, the result is
    // Aborted. With neither, the state stays PoweredOff from Data.
    if (rConfig.fAborted)
        mData->mMachineState = MachineState_Aborted;
    else if (rConfig.strStateFile.isNotEmpty())
        mData->mMachineState = MachineState_Saved;
    mData->flModifications = 0;
    return S_OK;
}

// The order matters: the session ends while mData still exists, and the media need both mUuid and
// mParent. A null mData means init stopped before initImpl made the records.
void Machine::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !mData)
        return;
    uninitSession();
    if (!mData->mUuid.isEmpty() && mParent)
        mParent->unregisterMachineMedia(mData->mUuid);
    mUserData.reset();
    mData.reset();
    mParentRef.setNull(); // last: it may end the root object
}

// Saves the machine if needed and marks it registered. The caller must already hold the root
// object's write lock; the machine's own lock is taken after it.
HRESULT Machine::prepareRegister()
{
    if (!mParent->lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    // The limited caller lets an inaccessible machine in, so that it gets the error text below and
    // not a bare code.
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mData->mAccessible)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' with UUID {%s} is inaccessible and cannot be registered",
                        mData->m_strConfigFile.c_str(), mData->mUuid.toString().c_str());
    if (autoCaller.state() != Ready)
        return E_FAIL;
    if (mData->mRegistered)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' with UUID {%s} is already registered",
                        mUserData->strName.c_str(), mData->mUuid.toString().c_str());
    // A machine made by init has no flags set, but its file does not exist yet, so it is written
    // here.
    if (mData->flModifications || !mData->pMachineConfigFile->fileExists())
    {
        HRESULT const hrc = saveSettings(nullptr);
        if (FAILED(hrc))
            return hrc;
    }
    // Set last, so a failed save leaves the machine unregistered.
    mData->mRegistered = true;
    return S_OK;
}

// Takes back only the mark; a settings file written by prepareRegister stays on disk.
void Machine::rollbackRegister()
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    mData->mRegistered = false;
}

void Machine::holdParentReference(bool fHold)
{
    // Declared before the lock and so destroyed after it: releasing the old reference may end the
    // root object, which must not happen with this lock held.
    ComPtr<IQuillstone> pRef(fHold ? mParent : nullptr);
    util::AutoWriteLock alock(this);
    std::swap(pRef, mParentRef); // the old one goes after the lock
}

// Works for an inaccessible machine too, so its entry is not lost. The path goes in as given, not
// resolved.
HRESULT Machine::fillRegistryEntry(settings::MachineRegistryEntry &rEntry)
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    rEntry.uuid = mData->mUuid;
    rEntry.settingsFile = mData->m_strConfigFile;
    return S_OK;
}

// Writes the settings under the caller's write lock. pfNeedsGlobalSaveSettings may be null and
// otherwise always receives false.
HRESULT Machine::saveSettings(bool *pfNeedsGlobalSaveSettings, int aFlags)
{
    if (pfNeedsGlobalSaveSettings)
        *pfNeedsGlobalSaveSettings = false;
    if (!mData->mAccessible)
        return E_FAIL;
    // Skips the write only if it is not forced, nothing changed and the file exists; a clean
    // machine whose file was deleted is written again.
    if (!(aFlags & SaveS_Force) && !mData->flModifications && mData->pMachineConfigFile->fileExists())
        return S_OK;
    HRESULT hrc = Quillstone::ensureFilePathExists(mData->m_strConfigFileFull);
    if (FAILED(hrc))
        return hrc;
    try
    {
        // Only the parts the machine keeps itself are refreshed; hardware, storage and extra data
        // go out as the record holds them.
        settings::MachineConfigFile &rConfig = *mData->pMachineConfigFile;
        rConfig.uuid = mData->mUuid;
        rConfig.userData = *mUserData;
        rConfig.fCurrentStateModified = mData->mCurrentStateModified;
        if (rConfig.supportsMachineMediaRegistry())
        {
            com::Utf8Str strFolder(mData->m_strConfigFileFull);
            strFolder.stripFilename();
            mParent->saveMediaRegistry(rConfig.mediaRegistry, mData->mUuid, strFolder);
        }
        rConfig.write(mData->m_strConfigFileFull);
        // Reached only if write did not throw, so after a failure the changes still count as
        // unsaved.
        mData->flModifications = 0;
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (...)
    {
        hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::saveSettings");
    }
    return hrc;
}

// Returns a reference into mData without a lock; do not keep it past uninit, which lets mData go.
const com::Guid &Machine::getId() const noexcept
{
    return mData->mUuid;
}

const com::Utf8Str &Machine::getSettingsFileFull() const noexcept
{
    return mData->m_strConfigFileFull;
}

com::Utf8Str Machine::getName()
{
    util::AutoReadLock alock(this);
    return mUserData ? mUserData->strName : com::Utf8Str();
}

bool Machine::isAccessible()
{
    util::AutoReadLock alock(this);
    return mData->mAccessible;
}

bool Machine::isRegistered()
{
    util::AutoReadLock alock(this);
    return mData->mRegistered;
}

// ---- IMachine ----

HRESULT Machine::get_Parent(IQuillstone **aParent)
{
    return answerGetter<AutoLimitedCaller>(this, aParent, "aParent", [&]() -> HRESULT {
        *aParent = mParent;
        // The caller of a COM getter owns the reference it receives and releases it.
        mParent->AddRef();
        return S_OK;
    });
}

HRESULT Machine::get_Accessible(BOOL *aAccessible)
{
    return answerGetter<AutoLimitedCaller>(this, aAccessible, "aAccessible", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aAccessible = mData->mAccessible ? TRUE : FALSE;
        return S_OK;
    });
}

// Gives S_OK with a null object when the machine is accessible or no error was kept; otherwise
// wraps the kept error in a new object.
HRESULT Machine::get_AccessError(IQuillstoneErrorInfo **aAccessError)
{
    return answerGetter<AutoLimitedCaller>(this, aAccessError, "aAccessError", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aAccessError = nullptr;
        com::ErrorInfo const &rInfo = mData->mAccessError;
        if (mData->mAccessible || !rInfo.isBasicAvailable())
            return S_OK;
        ComObjPtr<QuillstoneErrorInfo> pInfo;
        HRESULT hrc2 = pInfo.createObject();
        if (SUCCEEDED(hrc2))
            hrc2 = pInfo->init(rInfo.getResultCode(), rInfo.getInterfaceID(), com::Utf8Str(rInfo.getComponent()).c_str(),
                               com::Utf8Str(rInfo.getText()));
        if (SUCCEEDED(hrc2))
            hrc2 = pInfo.queryInterfaceTo(aAccessError);
        return hrc2;
    });
}

// Takes the full AutoCaller, unlike get_Id, because mUserData is null in a limited machine.
HRESULT Machine::get_Name(BSTR *aName)
{
    return answerGetter<AutoCaller>(this, aName, "aName", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        mUserData->strName.cloneTo(aName);
        return S_OK;
    });
}

HRESULT Machine::get_Id(BSTR *aId)
{
    return answerGetter<AutoLimitedCaller>(this, aId, "aId", [&]() -> HRESULT {
        // Needs no lock, since the UUID is assigned only during init.
        com::Utf8Str(mData->mUuid.toString()).cloneTo(aId);
        return S_OK;
    });
}

HRESULT Machine::get_OSTypeId(BSTR *aOSTypeId)
{
    return answerGetter<AutoCaller>(this, aOSTypeId, "aOSTypeId", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        mUserData->strOsType.cloneTo(aOSTypeId);
        return S_OK;
    });
}

HRESULT Machine::get_SettingsFilePath(BSTR *aFilePath)
{
    return answerGetter<AutoLimitedCaller>(this, aFilePath, "aFilePath", [&]() -> HRESULT {
        mData->m_strConfigFileFull.cloneTo(aFilePath);
        return S_OK;
    });
}

// Uses the same test as saveSettings: a missing file counts as modified, so a new machine reports
// TRUE with no flag set.
HRESULT Machine::get_SettingsModified(BOOL *aModified)
{
    return answerGetter<AutoCaller>(this, aModified, "aModified", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aModified = mData->flModifications || !mData->pMachineConfigFile->fileExists() ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Machine::SaveSettings()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return saveSettings(nullptr, SaveS_Force);
}

// ---- Machine state (also the session machine's, which shares the records) ----

MachineState Machine::getMachineStateNoLock() const
{
    return mData->mMachineState;
}

com::Utf8Str Machine::getStateFilePathNoLock() const
{
    return mData->pMachineConfigFile ? mData->pMachineConfigFile->strStateFile : com::Utf8Str();
}

// Changes the record in memory only, and does nothing without one; the path reaches the disk with
// the next write.
void Machine::setStateFilePathNoLock(const com::Utf8Str &aPath)
{
    if (mData->pMachineConfigFile)
        mData->pMachineConfigFile->strStateFile = aPath;
}

HRESULT Machine::setMachineState(MachineState aMachineState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    storeMachineState(aMachineState);
    return S_OK;
}

// Needs the write lock held. Setting the current state again neither moves the time stamp nor
// notifies the root object, which otherwise hears of the change after it is stored.
void Machine::storeMachineState(MachineState aMachineState)
{
    if (mData->mMachineState != aMachineState)
    {
        mData->mMachineState = aMachineState;
        RTTimeNow(&mData->mLastStateChange);
        mParent->onMachineStateChange(mData->mUuid, aMachineState);
    }
}

HRESULT Machine::saveStateSettings(int aFlags)
{
    if (!aFlags)
        return S_OK;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return writeStateSettings(aFlags);
}

// Writes the record under the caller's write lock without copying mUserData into it or clearing
// flModifications, so pending user data changes remain for saveSettings.
HRESULT Machine::writeStateSettings(int aFlags)
{
    if (!mData->pMachineConfigFile)
        return E_FAIL;
    HRESULT hrc = S_OK;
    try
    {
        // The state file path is kept in the record itself until the machine keeps it apart.
        settings::MachineConfigFile &rConfig = *mData->pMachineConfigFile;
        // Sets the live flag together with the record's; otherwise the next saveSettings would
        // copy the old value back.
        if (aFlags & StateSettings_CurStateModified)
            rConfig.fCurrentStateModified = mData->mCurrentStateModified = true;
        if (aFlags & StateSettings_StateTimeStamp)
        {
            rConfig.timeLastStateChange = mData->mLastStateChange;
            // Any other state clears the mark; when set, the next load starts the machine as
            // Aborted.
            rConfig.fAborted = mData->mMachineState == MachineState_Aborted;
        }
        rConfig.write(mData->m_strConfigFileFull);
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (...)
    {
        hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::saveStateSettings");
    }
    return hrc;
}
