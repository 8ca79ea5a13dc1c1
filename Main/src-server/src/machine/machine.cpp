// Machine: how a machine object is made, registered, saved and torn down.
//
// Linux notes:
// - A settings file that another process holds open is simply an existing file: there is no
//   sharing violation to tell apart.
// - Whether a new machine's settings file exists is asked of the file system (links followed)
//   rather than found by opening it, which would wait for ever on a FIFO of that name.
// - The settings file of a machine built from a record is "<machine folder>/<name>/<name>.quil",
//   with '/' as the separator.
#include "machine-data.h"

#include <main/api-getter.h>
#include <main/ext-pack-manager.h>
#include <server/root/guest-os-type.h>
#include <server/root/operation-record.h>
#include <server/root/quillstone.h>
#include <server/root/system-properties.h>

#include <server/machine/machine-file-name.h>

#include "machine-session.h"

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/error-preserve-scope.h>
#include <main/quillstone-error-info.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <xml/xml.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/time.h>
#include <rt/uuid.h>

namespace {

/** What the hardware objects ask of their machine. */
void installMachineLink()
{
    // Installed with every machine: the same set again costs a comparison (tests of the hardware
    // objects alone install their own).
    static const hardware::MachineLink s_link = [] {
        // Filled once, by the first machine made, and the same for all that follow: the functions
        // keep nothing of their own and get the machine as an argument with each call.
        hardware::MachineLink link;
        // Takes the machine's write lock here, so that the flags change under it whatever the
        // hardware object holds.
        link.pfnSetModified = [](Machine *pMachine, uint32_t fModified) {
            util::AutoWriteLock alock(pMachine);
            pMachine->setModified(fModified);
        };
        // Reads the state through a dependency on any state. When that cannot be had, the error is
        // returned and *penmState is left as it was.
        link.pfnQueryState = [](Machine *pMachine, MachineState *penmState) -> HRESULT {
            Machine::AutoStateDependency<Machine::AnyStateDep> dep(pMachine);
            if (FAILED(dep.rc()))
                return dep.rc();
            *penmState = dep.machineState();
            return S_OK;
        };
        link.pfnDefaultAudioDriver = [](Machine *pMachine, AudioDriverType *penmDriver) -> HRESULT {
            return pMachine->getParent()->getSystemProperties()->get_DefaultAudioDriver(penmDriver);
        };
        link.pfnMaxInstancesOfStorageBus = [](Machine *pMachine, StorageBus enmBus, ULONG *pcInstances) -> HRESULT {
            return pMachine->getParent()->getSystemProperties()->GetMaxInstancesOfStorageBus(pMachine->getChipsetType(),
                                                                                            enmBus, pcInstances);
        };
        link.pfnMaxDevicesPerPort = [](Machine *pMachine, StorageBus enmBus, ULONG *pcDevices) -> HRESULT {
            return pMachine->getParent()->getSystemProperties()->GetMaxDevicesPerPortForStorageBus(enmBus, pcDevices);
        };
        // A kind other than Mutable and MutableOrSaved asks for AnyStateDep, the least strict one.
        // Nothing here gives the dependency back: a caller that succeeded must call
        // pfnReleaseStateDependency itself.
        link.pfnAddStateDependency = [](Machine *pMachine, hardware::StateDependency enmKind) -> HRESULT {
            Machine::StateDependency const enmDep = enmKind == hardware::StateDependency::Mutable ? Machine::MutableStateDep
                : enmKind == hardware::StateDependency::MutableOrSaved                            ? Machine::MutableOrSavedStateDep
                                                                                                  : Machine::AnyStateDep;
            return pMachine->addStateDependency(enmDep);
        };
        link.pfnReleaseStateDependency = [](Machine *pMachine) { pMachine->releaseStateDependency(); };
        // Decides how a setting may be changed without a state dependency. A session machine or an
        // unregistered one changes its backup; a registered one without a session machine is
        // written in place; a registered one that has a session machine refuses. Only the refusal
        // fills in *penmState, so the caller must not read it after the other two answers.
        link.pfnUnguardedWrite = [](Machine *pMachine, MachineState *penmState) -> hardware::UnguardedWrite {
            if (pMachine->isSessionMachine() || !pMachine->isRegistered())
                return hardware::UnguardedWrite::Backup;
            if (!pMachine->hasSessionMachine())
                return hardware::UnguardedWrite::InPlace;
            if (penmState)
                pMachine->get_State(penmState);
            return hardware::UnguardedWrite::Refused;
        };
        link.pfnSystemProperties = [](Machine *pMachine, ISystemProperties **ppProperties) -> HRESULT {
            return pMachine->getParent()->get_SystemProperties(ppProperties);
        };
        link.pfnCheckQrdeExtPack = [](Machine *pMachine, const com::Utf8Str &strName) -> HRESULT {
            ExtPackManager *pManager = pMachine->getParent()->getExtPackManager();
            if (!pManager)
                return QUIL_E_OBJECT_NOT_FOUND; // a root object without packs, as in the library's tests
            return pManager->checkQrdeExtPack(strName);
        };
        link.pfnQrdeLibraryPathForExtPack = [](Machine *pMachine, const com::Utf8Str &strName,
                                               com::Utf8Str *pstrPath) -> HRESULT {
            ExtPackManager *pManager = pMachine->getParent()->getExtPackManager();
            if (!pManager)
                return QUIL_E_OBJECT_NOT_FOUND;
            return pManager->getQrdeLibraryPathForExtPack(strName, pstrPath);
        };
        link.pfnBandwidthControl = [](Machine *pMachine) { return pMachine->getBandwidthControl(); };
        link.pfnHost = [](Machine *pMachine) { return pMachine->getParent()->host(); };
        link.pfnIsRegistered = [](Machine *pMachine) { return pMachine->isRegistered(); };
        link.pfnOnStorageControllerChange = [](Machine *pMachine) { return pMachine->onStorageControllerChange(); };
        link.pfnOnBandwidthGroupChange = [](Machine *pMachine, IBandwidthGroup *pGroup) {
            return pMachine->onBandwidthGroupChange(pGroup);
        };
        link.pfnOnNetworkAdapterChange = [](Machine *pMachine, INetworkAdapter *pAdapter, BOOL fChangeAdapter) {
            return pMachine->onNetworkAdapterChange(pAdapter, fChangeAdapter);
        };
        link.pfnOnSerialPortChange = [](Machine *pMachine, ISerialPort *pPort) { return pMachine->onSerialPortChange(pPort); };
        link.pfnOnParallelPortChange = [](Machine *pMachine, IParallelPort *pPort) {
            return pMachine->onParallelPortChange(pPort);
        };
        link.pfnOnQRDEServerChange = [](Machine *pMachine, BOOL fRestart) { return pMachine->onQRDEServerChange(fRestart); };
        link.pfnOnUSBControllerChange = [](Machine *pMachine) { return pMachine->onUSBControllerChange(); };
        // The ports arrive as LONG and are cut to 16 bits: 65616 would go on as 80, so their range
        // has to be checked before this call. The converted strings are temporaries that end with
        // the call.
        link.pfnOnNATRedirectRuleChange = [](Machine *pMachine, ULONG ulSlot, BOOL fRemove, const char *pszName,
                                             NATProtocol enmProto, const char *pszHostIP, LONG lHostPort,
                                             const char *pszGuestIP, LONG lGuestPort) {
            return pMachine->onNATRedirectRuleChange(ulSlot, fRemove, com::Bstr(pszName).raw(), enmProto,
                                                     com::Bstr(pszHostIP).raw(), static_cast<uint16_t>(lHostPort),
                                                     com::Bstr(pszGuestIP).raw(), static_cast<uint16_t>(lGuestPort));
        };
        return link;
    }();
    hardware::setMachineLink(s_link);
}

} // namespace

Machine::Data::Data()
{
    // Until a state change or a loaded file says otherwise, the time of the last change is that of
    // the object's making.
    RTTimeNow(&mLastStateChange);
}

Machine::Data::~Data()
{
    if (mMachineStateDepsSem != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiDestroy(mMachineStateDepsSem);
}

// Nothing is allocated here. The data comes with initImpl and initDataAndChildObjects, which is
// why uninit has to cope with a null mData.
Machine::Machine() = default;
Machine::~Machine() = default;

// The first step shared by the three init methods. It links the machine to its root object,
// allocates mData and the session data and works out the full path; the settings file itself is
// neither read nor looked for. When the path is invalid mData exists already, so the uninit that
// follows has something to take down.
HRESULT Machine::initImpl(Quillstone *aParent, const com::Utf8Str &strConfigFile)
{
    if (!aParent || strConfigFile.isEmpty())
        return E_INVALIDARG;
    installMachineLink();
    mParent = aParent;
    // The methods work with mParent; this second, counted reference keeps the root object alive.
    // holdParentReference can drop it while mParent stays set.
    mParentRef = aParent;
    mData.allocate();
    mSession = std::make_shared<MachineSession>();
    mData->m_strConfigFile = strConfigFile;
    mData->publishRegistryPath();
    int const vrc = mParent->calculateFullPath(strConfigFile, mData->m_strConfigFileFull);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Invalid machine settings file name '%s' (%Rrc)", strConfigFile.c_str(),
                        vrc);
    return S_OK;
}

// Creates nothing: it makes sure that the path is free for a first save. An existing file is an
// error, or is deleted when fForceOverwrite is set.
HRESULT Machine::tryCreateMachineConfigFile(bool fForceOverwrite)
{
    char const *pszFull = mData->m_strConfigFileFull.c_str();
    RTFSOBJINFO info;
    int vrc = RTPathQueryInfoEx(pszFull, &info, RTFSOBJATTRADD_NOTHING, RTPATH_F_FOLLOW_LINK);
    // A missing folder counts as a free path too, since the folders are made with the first save
    // and noted by saveSettingsForRegister.
    if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
        return S_OK;
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Invalid machine settings file name '%s' (%Rrc)", pszFull, vrc);

    // Whatever stands at the path refuses the machine here, a directory included, because only the
    // existence was asked.
    if (!fForceOverwrite)
        return setError(QUIL_E_FILE_ERROR, "Machine settings file '%s' already exists", pszFull);
    vrc = RTFileDelete(pszFull);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not delete the existing settings file '%s' (%Rrc)", pszFull, vrc);
    return S_OK;
}

// Tells whether the settings file lies in a folder of its own name: "/vms/web/web.quil" compares
// "web" with "web" and gives true, "/vms/web/old.quil" gives false. *aSettingsDir is filled in
// either way, so a caller can use the folder after a false as well.
bool Machine::isInOwnDir(com::Utf8Str *aSettingsDir) const
{
    com::Utf8Str strDir(mData->m_strConfigFileFull);
    strDir.stripFilename();
    if (aSettingsDir)
        *aSettingsDir = strDir;
    // RTPathFilename gives null for a path without a last component, such as "/". The empty string
    // taken instead makes the result false.
    com::Utf8Str strFolderName(RTPathFilename(strDir.c_str()) ? RTPathFilename(strDir.c_str()) : "");
    com::Utf8Str strFileName(RTPathFilename(mData->m_strConfigFileFull.c_str())
                                 ? RTPathFilename(mData->m_strConfigFileFull.c_str())
                                 : "");
    // Only the last extension goes: "web.1.quil" is compared as "web.1".
    strFileName.stripExt();
    return strFolderName.isNotEmpty() && strFileName.isNotEmpty() && strFolderName == strFileName;
}

// Makes the empty data sets and the child objects that a load or the defaults then fill. It must
// run while mAccessible is still false, so its callers set that flag afterwards;
// uninitDataAndChildObjects is its counterpart.
HRESULT Machine::initDataAndChildObjects()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (mData->mAccessible)
        return E_FAIL;
    mSSData.allocate();
    mUserData.allocate();
    mHWData.allocate();
    mMediaData.allocate();
    mStorageControllers.allocate();
    // A starting value: the init of a new machine replaces it when it is given a type. Without an
    // unknown type in the root object the string stays empty.
    if (GuestOSType *pUnknown = mParent->getUnknownOSType())
        mUserData->s.strOsType = pUnknown->id();

    initChildObjects();
    return S_OK;
}

// The order matters to uninitDataAndChildObjects, which drops these objects in reverse; an object
// added here needs its drop there. Ports and adapters are told their slot, which is their index in
// the array.
void Machine::initChildObjects()
{
    // The objects' own init results are not checked: each starts with its defaults.
    mBIOSSettings.createObject();
    mBIOSSettings->init(this);
    mQRDEServer.createObject();
    mQRDEServer->init(this);
    for (ULONG slot = 0; slot < std::size(mSerialPorts); ++slot)
    {
        mSerialPorts[slot].createObject();
        mSerialPorts[slot]->init(this, slot);
    }
    for (ULONG slot = 0; slot < std::size(mParallelPorts); ++slot)
    {
        mParallelPorts[slot].createObject();
        mParallelPorts[slot]->init(this, slot);
    }
    mAudioAdapter.createObject();
    mAudioAdapter->init(this);
    mUSBController.createObject();
    mUSBController->init(this);
    for (ULONG slot = 0; slot < std::size(mNetworkAdapters); ++slot)
    {
        mNetworkAdapters[slot].createObject();
        mNetworkAdapters[slot]->init(this, slot);
    }
    mBandwidthControl.createObject();
    mBandwidthControl->init(this);
}

// Takes down what initDataAndChildObjects made, also when only a part of it exists: null children
// and data sets that were not allocated are passed over. The children go first, then the elements
// of the lists, then the data sets.
void Machine::uninitDataAndChildObjects()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    uninitSnapshotTree();
    // Reverse order of creation.
    auto drop = [](auto &p) {
        if (p)
        {
            p->uninit();
            p.setNull();
        }
    };
    drop(mBandwidthControl);
    for (auto &p : mNetworkAdapters)
        drop(p);
    drop(mUSBController);
    drop(mAudioAdapter);
    for (auto &p : mParallelPorts)
        drop(p);
    for (auto &p : mSerialPorts)
        drop(p);
    drop(mQRDEServer);
    drop(mBIOSSettings);
    // A session machine's controllers are its own objects; the attachments and shared folders
    // are the machine's.
    if (!mStorageControllers.isNull())
        for (auto &pCtl : *mStorageControllers.data())
            pCtl->uninit();
    if (!mMediaData.isNull() && !isSessionMachine())
        for (auto &pAtt : mMediaData->mAttachments)
            pAtt->uninit();
    if (!mHWData.isNull() && !isSessionMachine())
        for (auto &pFolder : mHWData->mSharedFolders)
            pFolder->uninit();
    // The lists walked above live in these data sets, so they can be freed only after the walks.
    mMediaData.free();
    mStorageControllers.free();
    mHWData.free();
    mUserData.free();
    mSSData.free();
}

// Makes a new machine in memory. On disk it at most deletes an existing settings file, when
// fForceOverwrite is set; the new file is written by a later save, at the latest when the machine
// is registered (saveSettingsForRegister).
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
    // Null instead of a path: the object is made without reading a file.
    mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(nullptr);
    hrc = initDataAndChildObjects();
    if (FAILED(hrc))
        return hrc;
    mData->mAccessible = true;
    mData->mUuid = aId;
    mUserData->s.strName = strName;
    // The name follows the folder and file only where these already carry one common name, as in
    // "web/web.quil".
    mUserData->s.fNameSync = isInOwnDir();
    // This result is looked at only after the commit below, so the defaults are applied and
    // committed even when it is a failure.
    hrc = setSnapshotFolder(com::Utf8Str());
    if (aOsType)
    {
        mUserData->s.strOsType = aOsType->id();
        // Without a guest type these calls are left out and the child objects keep the values of
        // their own init.
        mBIOSSettings->applyDefaults(aOsType);
        for (auto &pAdapter : mNetworkAdapters)
            pAdapter->applyDefaults(aOsType);
        for (auto &pPort : mSerialPorts)
            pPort->applyDefaults(aOsType);
    }
    commit();
    if (FAILED(hrc))
        return hrc;
    // A return before this mark leaves the init failed, and uninit then clears away what was made
    // so far.
    autoInitScope.markSucceeded();
    return S_OK;
}

// Makes a machine from its settings file. With aId it is one that the registry names: a file that
// cannot be read still gives an object, in the limited state. Without aId the file is opened as an
// unregistered machine, and a failure to read it fails the init. The object takes ownership of
// pPreRead, which may be null.
HRESULT Machine::init(Quillstone *aParent, const com::Utf8Str &strConfigFile, const com::Guid *aId,
                      settings::MachineConfigFile *pPreRead)
{
    // Owned from the first line, so that each early return frees it. Without aId it is not used:
    // the file is read again below.
    std::unique_ptr<settings::MachineConfigFile> pRead(pPreRead);
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    HRESULT hrc = initImpl(aParent, strConfigFile);
    if (FAILED(hrc))
        return hrc;

    if (aId)
    {
        mData->mUuid = *aId;
        mData->mRegistered = true;
        // Ownership moves on: registeredInit puts the pointer into a unique_ptr of its own at
        // once.
        hrc = registeredInit(pRead.release());
    }
    else
    {
        // mRegistered is not set on this path, so the load runs as for an unregistered machine
        // without the switching that registeredInit does.
        hrc = initDataAndChildObjects();
        if (FAILED(hrc))
            return hrc;
        mData->mAccessible = true;
        try
        {
            mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(&mData->m_strConfigFileFull);
            // Success is the bad case here, as it means that the UUID is taken. Inaccessible
            // machines are searched too, because they keep their UUID in the registry. The error
            // code thrown is caught below and becomes the result.
            if (SUCCEEDED(mParent->findMachine(mData->pMachineConfigFile->uuid, true /*permitInaccessible*/,
                                               false /*setError*/, nullptr)))
                throw setError(E_FAIL, "Trying to open a VM config '%s' which has the same UUID as an existing virtual machine",
                               mData->m_strConfigFile.c_str());
            mData->mUuid = mData->pMachineConfigFile->uuid;
            hrc = loadMachineDataFromSettings(*mData->pMachineConfigFile, nullptr);
            if (SUCCEEDED(hrc))
                commit();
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
    // Success without mAccessible comes from registeredInit alone, for a machine whose file could
    // not be loaded. Marked as limited, the object still answers the methods that use
    // AutoLimitedCaller, among them get_Accessible, which tries the file again.
    if (mData->mAccessible)
        autoInitScope.markSucceeded();
    else
    {
        autoInitScope.markLimited();
        mParent->unregisterMachineMedia(mData->mUuid);
    }
    return hrc;
}

// Makes a new, unregistered machine from settings already in memory, with a fresh UUID and the
// given name. With the folder "/vms" and a file name "web" its path is "/vms/web/web.quil"; a file
// already there is an error, as overwriting is not asked for.
HRESULT Machine::init(Quillstone *aParent, const com::Utf8Str &strName, const settings::MachineConfigFile &rConfig)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    if (!aParent)
        return E_INVALIDARG;
    com::Utf8Str strFolder;
    aParent->getDefaultMachineFolder(strFolder);
    com::Utf8Str const strFileName = machineNameForFile(strName);
    com::Utf8StrFmt const strConfigFile("%s%c%s%c%s.quil", strFolder.c_str(), '/', strFileName.c_str(),
                                        '/', strFileName.c_str());
    HRESULT hrc = initImpl(aParent, strConfigFile);
    if (SUCCEEDED(hrc))
        hrc = tryCreateMachineConfigFile(false);
    if (SUCCEEDED(hrc))
        hrc = initDataAndChildObjects();
    if (FAILED(hrc))
        return hrc;
    mData->mAccessible = true;
    mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(nullptr);
    RTUUIDVALUE uuidNew;
    RTUuidCreate(&uuidNew);
    mData->mUuid = com::Guid(uuidNew);
    com::Guid const uuidRegistry(mData->mUuid);
    // The other loads in these init methods pass null as the second argument; this one passes the
    // new machine's UUID, because the settings come from a record and not from the machine's own
    // file.
    hrc = loadMachineDataFromSettings(rConfig, &uuidRegistry);
    // Set after the load, which fills the user data from rConfig and would put the record's name
    // over this one.
    mUserData->s.strName = strName;
    if (FAILED(hrc))
        return hrc;
    commit();
    autoInitScope.markSucceeded();
    return hrc;
}

// Loads a registered machine, for init and again for each retry by get_Accessible. A load that
// fails still returns S_OK: the caller has to look at mAccessible, and the reason is in
// mAccessError. A failure code is returned only when the conditions at the top are not met. It
// owns pPreRead from the start.
HRESULT Machine::registeredInit(settings::MachineConfigFile *pPreRead)
{
    std::unique_ptr<settings::MachineConfigFile> pRead(pPreRead);
    if (isSessionMachine() || isSnapshotMachine() || mData->mUuid.isEmpty() || mData->mAccessible)
        return E_FAIL;
    HRESULT hrc = initDataAndChildObjects();
    if (SUCCEEDED(hrc))
    {
        // Loading runs as for an unregistered machine: the setters it calls skip the state check.
        mData->mRegistered = false;
        try
        {
            // An operation that an earlier server left unfinished on the machine comes first.
            com::Utf8Str strHeld;
            if (mParent->isMachineHeldByUnfinishedOperation(mData->m_strConfigFileFull, strHeld))
                throw setError(QUIL_E_INVALID_OBJECT_STATE, "%s", strHeld.c_str());
            // A retry passes no file object, so it reads what is on disk now.
            mData->pMachineConfigFile = pRead ? std::move(pRead)
                                              : std::make_unique<settings::MachineConfigFile>(&mData->m_strConfigFileFull);
            // The registry's UUID decides. A settings file of another machine put at this path
            // makes the machine inaccessible; it does not change its identity.
            if (mData->pMachineConfigFile->uuid != mData->mUuid)
                throw setError(E_FAIL,
                               "Machine UUID {%RTuuid} in '%s' doesn't match its UUID {%s} in the registry file '%s'",
                               &mData->pMachineConfigFile->uuid.raw(), mData->m_strConfigFileFull.c_str(),
                               mData->mUuid.toString().c_str(), mParent->settingsFilePath().c_str());
            hrc = loadMachineDataFromSettings(*mData->pMachineConfigFile, nullptr);
        }
        catch (HRESULT hrcThrown)
        {
            hrc = hrcThrown;
        }
        catch (...)
        {
            hrc = Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::registeredInit");
        }
        // Put back whether the load succeeded or threw, before the commit as well as before the
        // cleanup below.
        mData->mRegistered = true;
        if (SUCCEEDED(hrc))
        {
            mData->mAccessible = true;
            commit();
            return hrc;
        }
    }
    // An unreadable machine stays registered; what went wrong is kept for AccessError.
    mData->mAccessError.initFromCurrentThread();
    // The error is stored by now, so one set by the cleanup cannot replace it. The rollback still
    // needs the data sets, which uninitDataAndChildObjects frees further down.
    rollback(false /*fNotify*/);
    uninitSnapshotTree(); // its back references first: the media below are closed
    mData->pMachineConfigFile.reset();
    mParent->unregisterMachineMedia(mData->mUuid);
    uninitDataAndChildObjects();
    // A flag left set would make a later uninit roll back data sets that no longer exist.
    mData->flModifications = 0;
    return S_OK;
}

// Ends the machine in a fixed order: session, uncommitted changes, snapshots, media, child
// objects, pending unregistration, data and last the root object. An object whose init ended
// before initImpl allocated mData has nothing to take down and returns at once.
void Machine::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || mData.isNull())
        return;
    // A failed init ends here: what the caller reads is the init's error, not one of the cleanup.
    ErrorPreserveScope eps;
    uninitSession();
    // Uncommitted changes go first: attachments of a load that failed half-way still hold back
    // references, and a medium with a back reference cannot be closed below.
    if (mData->flModifications)
        rollback(false /*fNotify*/);
    // The snapshots' back references go before the machine's media are closed.
    uninitSnapshotTree();
    {
        // Held for the media only; the child objects below are ended without it.
        util::AutoWriteLock alock(this);
        if (!mData->mUuid.isEmpty() && mParent)
            mParent->unregisterMachineMedia(mData->mUuid);
    }
    // For a machine that could not be loaded, registeredInit has already taken the child objects
    // and data sets down.
    if (mData->mAccessible)
        uninitDataAndChildObjects();
    // Has to come before mData is freed, since the pending record and the watch on the client are
    // kept there.
    letGoOfUnregistration();
    mData.free();
    mParentRef.setNull(); // last: it may end the root object
}

// Writes the settings file for a registration and notes what must be undone if that fails. A
// machine without a file gets its first one; one with a file is written again only when something
// changed or the file names disks of another registry. With pfnRecord the record belongs to the
// caller's source; without it, the machine keeps its own in pRegisterRecord until commitRegister
// or rollbackRegister.
HRESULT Machine::saveSettingsForRegister(const RegistrationRecordSource *pfnRecord)
{
    if (!mData->pMachineConfigFile->fileExists())
    {
        // A first file: what a registration that fails must take away again.
        std::vector<com::Utf8Str> llMissing;
        // Collects the folders that the save will make, innermost first. For "/vms/web/web.quil"
        // with no "/vms" yet, the list becomes "/vms/web", "/vms", and the walk stops at "/".
        com::Utf8Str strDir(mData->m_strConfigFileFull);
        strDir.stripFilename();
        while (strDir.isNotEmpty() && strDir != "/" && !RTDirExists(strDir.c_str()))
        {
            llMissing.push_back(strDir);
            strDir.stripFilename();
        }
        // Named in a record first: a server that ends before the global file registers the
        // machine leaves no file the next start keeps.
        RegistrationRecordFill const fnFill = [&](OperationRecord &rRecord) {
            // Walked backwards, so the record names the outer folder first: "/vms", then
            // "/vms/web".
            for (auto it = llMissing.rbegin(); it != llMissing.rend(); ++it)
                rRecord.addFolder(*it);
            rRecord.addFileAndPlace(mData->m_strConfigFileFull);
            // The writer's temporary and previous files are named too, as a write that is cut
            // short can leave them beside the settings file.
            for (const char *pszSuffix : {xml::XmlFileWriter::s_pszTmpSuff, xml::XmlFileWriter::s_pszPrevSuff})
                rRecord.addFile(com::Utf8StrFmt("%s%s", mData->m_strConfigFileFull.c_str(), pszSuffix));
        };
        // Must come before the save: a record written afterwards would not cover a server that
        // ends during the write.
        std::shared_ptr<OperationRecord> const pRecord = registrationRecord(pfnRecord, fnFill);
        HRESULT const hrc = saveSettings(nullptr);
        if (SUCCEEDED(hrc) && mData->pMachineConfigFile->fileExists())
        {
            // These notes are what allows rollbackRegister to delete the file and folders. A file
            // that was there before the registration does not get them and so survives a rollback.
            mData->fFileMadeForRegister = true;
            mData->llFoldersMadeForRegister = std::move(llMissing);
            if (!pfnRecord)
                mData->pRegisterRecord = pRecord;
        }
        return hrc;
    }
    if (!mData->flModifications && !mData->fFileNamesOthersMedia)
        return S_OK;
    // The file is written again while no registered machine owns its folder (a machine
    // registered again whose file names the disks another registry holds): a server that ends
    // during the write leaves its "-tmp", which the next start removes only by a record.
    std::shared_ptr<OperationRecord> const pRecord =
        registrationRecord(pfnRecord, [&](OperationRecord &rRecord) {
            rRecord.addFileAndPlace(com::Utf8StrFmt("%s%s", mData->m_strConfigFileFull.c_str(),
                                                    xml::XmlFileWriter::s_pszTmpSuff));
        });
    // Without SaveS_Force an unmodified machine might not be written, although its file names the
    // wrong disks.
    HRESULT const hrc = saveSettings(nullptr, mData->fFileNamesOthersMedia ? SaveS_Force : 0);
    if (SUCCEEDED(hrc))
    {
        // Cleared only after a successful save, so that after a failure the next attempt still
        // knows that the file needs writing.
        mData->fFileNamesOthersMedia = false;
        if (!pfnRecord)
            mData->pRegisterRecord = pRecord;
    }
    return hrc;
}

// Gives the record that covers the coming write, already filled. It is either the one of the
// caller's source, or a new one in the home folder that is written at once.
std::shared_ptr<OperationRecord> Machine::registrationRecord(const RegistrationRecordSource *pfnRecord,
                                                             const RegistrationRecordFill &fnFill)
{
    if (pfnRecord)
        return (*pfnRecord)(fnFill); // shared: the root object removes it
    auto pRecord = std::make_shared<OperationRecord>(mParent->homeFolder(), "registration");
    fnFill(*pRecord);
    pRecord->writeWhereItCan();
    return pRecord;
}

// Writes the file ahead of the registration proper, and unlike prepareRegister does not ask for
// the root object's write lock. When prepareRegister follows, it finds the file there and writes
// again only for later changes. S_OK can also mean that nothing was written.
HRESULT Machine::writeFileBeforeRegister(const RegistrationRecordSource &fnRecord)
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // Whatever cannot be registered is left to prepareRegister, which tells why.
    if (!mData->mAccessible || autoCaller.state() != Ready || mData->mRegistered)
        return S_OK;
    ensureNoStateDependencies();
    return saveSettingsForRegister(&fnRecord);
}

// The first half of a registration: saves the file and marks the machine as registered. The caller
// must hold the root object's write lock throughout and end with commitRegister, or with
// rollbackRegister when the global file cannot be saved.
HRESULT Machine::prepareRegister()
{
    if (!mParent->lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    ensureNoStateDependencies();
    if (!mData->mAccessible)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' with UUID {%s} is inaccessible and cannot be registered",
                        mData->m_strConfigFile.c_str(), mData->mUuid.toString().c_str());
    if (autoCaller.state() != Ready)
        return E_FAIL;
    if (mData->mRegistered)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' with UUID {%s} is already registered",
                        mUserData->s.strName.c_str(), mData->mUuid.toString().c_str());
    HRESULT const hrc = saveSettingsForRegister();
    if (FAILED(hrc))
        return hrc;
    // Only after the save: when that fails, the changes stay uncommitted and the machine
    // unregistered.
    commit();
    mData->mRegistered = true;
    return S_OK;
}

// Takes back prepareRegister or writeFileBeforeRegister. The machine object lives on,
// unregistered, with its settings in memory, and can be registered again.
void Machine::rollbackRegister()
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    mData->mRegistered = false;
    // The file was there before this registration, so it stays.
    if (!mData->fFileMadeForRegister)
        return;
    // The next registration of this machine, or a new machine of its name, starts afresh: the
    // file object forgets that it is on disk (and keeps what it holds).
    RTFileDelete(mData->m_strConfigFileFull.c_str());
    for (const char *pszSuffix : {xml::XmlFileWriter::s_pszTmpSuff, xml::XmlFileWriter::s_pszPrevSuff})
        RTFileDelete(com::Utf8StrFmt("%s%s", mData->m_strConfigFileFull.c_str(), pszSuffix).c_str());
    // The list runs from the innermost folder outwards and RTDirRemove takes only empty folders.
    // Once one cannot be removed, its parents are not empty either, so the loop ends.
    for (const com::Utf8Str &strFolder : mData->llFoldersMadeForRegister)
        if (RT_FAILURE(RTDirRemove(strFolder.c_str())))
            break;
    mData->pMachineConfigFile = std::make_unique<settings::MachineConfigFile>(*mData->pMachineConfigFile);
    mData->fFileMadeForRegister = false;
    mData->llFoldersMadeForRegister.clear();
    // The deletions above are not checked one by one; the record is told to last while any of its
    // files does, and only then let go.
    if (mData->pRegisterRecord)
        mData->pRegisterRecord->keepWhileFilesExist();
    mData->pRegisterRecord.reset();
}

// Writes the file of a registered machine again when the one on disk names disks that another
// registry holds. A failed save is not reported; the flag stays set and a later call tries again.
void Machine::writeAgainIfFileNamesOthersMedia()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    if (!mData->fFileNamesOthersMedia || !mData->mRegistered || !mData->mAccessible)
        return;
    if (SUCCEEDED(saveSettings(nullptr, SaveS_Force)))
    {
        mData->fFileNamesOthersMedia = false;
        RTLogRelPrintf("Quillstone: wrote '%s' again: it named disks that another machine's registry holds\n",
                       mData->m_strConfigFileFull.c_str());
    }
}

// The second half of a registration, once the global file names the machine. From here on
// rollbackRegister would no longer delete the settings file, and the records that would have
// undone or repeated an operation at the next start are let go.
void Machine::commitRegister()
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    mData->fFileMadeForRegister = false;
    mData->llFoldersMadeForRegister.clear();
    mData->pRegisterRecord.reset(); // the global file names it now
    mData->callerWatch.forget();    // registered again: no Delete follows its unregistration
    mData->pPendingDelete.reset();
    mData->pCloneRecord.reset();    // a clone's target: whole and registered
}

void Machine::holdParentReference(bool fHold)
{
    // Declared before the lock and so destroyed after it: the release of the old reference, which
    // may end the root object, happens with the machine unlocked. Holding twice is harmless to the
    // count, as the new reference replaces the old one.
    ComPtr<IQuillstone> pRef(fHold ? mParent : nullptr);
    util::AutoWriteLock alock(this);
    std::swap(pRef, mParentRef); // the old one goes after the lock
}

// Gives the registry its entry for this machine, inaccessible ones included.
HRESULT Machine::fillRegistryEntry(settings::MachineRegistryEntry &rEntry,
                                   std::shared_ptr<OperationRecord> *ppRenameRecord)
{
    AutoLimitedCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    rEntry.uuid = mData->mUuid;
    // The registry path has a lock of its own, so the entry can be filled in without taking the
    // machine's lock.
    std::lock_guard guard(mData->registryPathLock);
    rEntry.settingsFile = mData->strRegistryPath;
    // Moved out, not copied: the caller owns the rename record from now on, and the next call gets
    // a null pointer.
    if (ppRenameRecord)
        *ppRenameRecord = std::move(mData->pRenameRecord);
    return S_OK;
}

// Read without a lock, as the UUID is set during init. The reference leads into mData and ends
// with uninit; whoever needs the UUID longer copies it first, as Unregister does.
const com::Guid &Machine::getId() const noexcept
{
    return mData->mUuid;
}

com::Utf8Str Machine::getSettingsFileFull()
{
    util::AutoReadLock alock(this);
    return mData->m_strConfigFileFull;
}

// Runs fn under the read lock, so the path cannot change while fn works with it. For the same
// reason fn must not ask for this machine's write lock.
void Machine::withSettingsFileFull(const std::function<void(const com::Utf8Str &)> &fn)
{
    util::AutoReadLock alock(this);
    fn(mData->m_strConfigFileFull);
}

com::Utf8Str Machine::getName()
{
    util::AutoReadLock alock(this);
    // A machine that could not be loaded has no user data, and its name is then empty.
    return mUserData.isNull() ? com::Utf8Str() : mUserData->s.strName;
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

ChipsetType Machine::getChipsetType()
{
    util::AutoReadLock alock(this);
    // Without hardware data, as in an inaccessible machine, PIIX3 is the answer.
    return mHWData.isNull() ? ChipsetType_PIIX3 : mHWData->mChipsetType;
}

// ---- IMachine ----

HRESULT Machine::get_Parent(IQuillstone **aParent)
{
    return answerGetter<AutoLimitedCaller>(this, aParent, "aParent", [&]() -> HRESULT {
        *aParent = mParent;
        // mParent is not a counted pointer, so the reference that the caller will release is added
        // by hand.
        mParent->AddRef();
        return S_OK;
    });
}

// More than a getter: asked of an inaccessible machine, it tries to load the settings file again
// and tells the root object when that works.
HRESULT Machine::get_Accessible(BOOL *aAccessible)
{
    return answerGetter<AutoLimitedCaller>(this, aAccessible, "aAccessible", [&]() -> HRESULT {
        // What an earlier server left unfinished on an inaccessible machine is tried first, and
        // what it left behind goes once the machine is read.
        std::vector<OperationRecord::Entries> finished;
        // A first look without keeping the lock, so that the root object's calls run with the
        // machine unlocked. The state is checked again under the write lock below, because another
        // caller may have loaded the machine in between.
        if (!isAccessible())
        {
            mParent->tryMachinesHeldByEndedVms(getSettingsFileFull());
            finished = mParent->finishOperationsHoldingMachine(getSettingsFileFull());
        }
        // A function of its own, so that each of its returns releases the lock and still leads to
        // removeWhatRecordsLeft.
        HRESULT const hrc = [&]() -> HRESULT {
            util::AutoWriteLock alock(this);
            if (mData->mAccessible)
            {
                *aAccessible = TRUE;
                return S_OK;
            }
            // An inaccessible machine tries its settings file again.
            AutoReinitScope autoReinitScope(this);
            if (!autoReinitScope.isOk())
                return E_FAIL;
            // Dropped so that registeredInit, called without a file object, reads the file from
            // disk.
            mData->pMachineConfigFile.reset();
            HRESULT const hrcInit = registeredInit();
            if (SUCCEEDED(hrcInit) && mData->mAccessible)
            {
                // Without this mark the object stays in the limited state. The two announcements
                // are made only for a machine that has just become accessible.
                autoReinitScope.markSucceeded();
                mParent->onMachineStateChange(mData->mUuid, mData->mMachineState);
                mParent->onMachineDataChange(mData->mUuid, FALSE);
            }
            // A file that still cannot be read is an answer and not an error: FALSE with S_OK, and
            // the new reason in AccessError.
            if (SUCCEEDED(hrcInit))
                *aAccessible = mData->mAccessible ? TRUE : FALSE;
            return hrcInit;
        }();
        mParent->removeWhatRecordsLeft(finished);
        return hrc;
    });
}

// Gives the stored error of the last failed load as an object. For an accessible machine, or when
// no error was recorded, the answer is null with S_OK, so callers must check the pointer.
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

HRESULT Machine::get_Id(BSTR *aId)
{
    return answerGetter<AutoLimitedCaller>(this, aId, "aId", [&]() -> HRESULT {
        com::Utf8Str(mData->mUuid.toString()).cloneTo(aId);
        return S_OK;
    });
}

// Answers for an inaccessible machine too, since initImpl sets the path before the file is read.
HRESULT Machine::get_SettingsFilePath(BSTR *aFilePath)
{
    return answerGetter<AutoLimitedCaller>(this, aFilePath, "aFilePath", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        mData->m_strConfigFileFull.cloneTo(aFilePath);
        return S_OK;
    });
}
